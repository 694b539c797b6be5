#pragma once

// The history of recorded tests: one JSON file per saved test in the results
// folder (<Application Support>/Kelvane/results), and the plain-text log of the
// latest run (<Logs>/Kelvane/latest_run.txt). The store keeps nothing in
// memory: every operation works on the disk anew, on the caller's thread (the
// history window lists on a pool thread). No error crosses it: operations
// that can fail give nothing. Files of the results folder are
// read only when they are regular files of at most 64 MiB, never through a
// symbolic link (HistoryFolder.h).
//
// Everything the store reads from outside (folders, clock, bundle, disk size,
// Mac catalogue, session log) comes through Services, so a test can point it
// at a temporary home and a fixed clock.

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "common/LogSink.h"
#include "model/MetricSample.h"
#include "model/ReportData.h"
#include "history/StoredTest.h"
#include "model/SystemProfile.h"
#include "history/TestSummaryItem.h"

// What a successful save gives: the file written and the test identifier.
struct SavedTest {
    std::filesystem::path file;
    QString testID;
};

class TestHistoryStore {
public:
    struct Services {
        // The results folder, asked on every use.
        std::function<std::filesystem::path()> resultsDirectory;
        // The folder of the run log, asked on every use.
        std::function<std::filesystem::path()> runLogDirectory;
        // The wall clock: the test identifier's time and the run log's date.
        std::function<std::chrono::system_clock::time_point()> now;
        // A text of the application bundle's information property list.
        std::function<std::optional<QString>(const char* key)> bundleInfoString;
        // Total size in bytes of the file system that holds "/".
        std::function<std::optional<std::int64_t>()> rootFileSystemSize;
        // The Mac model catalogue's Neural Engine core count for a model, asked
        // when a stored test has none.
        StoredTest::NeuralEngineCoreLookup neuralEngineCores;
        // Where the store's log lines go.
        LogSink log;

        // The application's own: folders from platform::Paths, the system
        // clock, the main bundle, the size of "/", the main bundle's Mac model
        // catalogue (MacModelEntry::lookup), and the given log.
        static Services standard(LogSink log);
    };

    // Members left empty take the standard service, except neuralEngineCores:
    // a store given none reads a stored test without a Neural Engine core
    // count back without one (tests use this to keep the catalogue out).
    explicit TestHistoryStore(Services services);

    // <Application Support>/Kelvane/results; computed on every use, not created.
    std::filesystem::path resultsDirectory() const;
    // <Logs>/Kelvane/latest_run.txt.
    std::filesystem::path runLogFile() const;

    // Removes the temporaries that saves into the results folder and the run
    // log's folder left when the application was killed or crashed in the
    // middle of one; a save still under way in a live process keeps its own
    // (base::removeAbandonedTemporaries). The application calls it at launch.
    void removeAbandonedTemporaries() const;

    // Stores a finished test under a new test identifier. The file is written
    // atomically under a name no other file has ("_2", "_3", ... after the
    // usual name when that is taken). Nothing when it cannot be stored; the
    // reason goes to the session log.
    std::optional<SavedTest> save(const ReportData& report) const;

    // One row per readable stored test, newest first (stable for equal dates);
    // empty when the folder cannot be listed. Hidden entries, names not ending
    // ".json" (case-sensitive), sub-folders, links, FIFOs, devices, files over
    // the size limit and unreadable files are left out. Files are read on one
    // thread per processor; rows of files unchanged since the last listing come
    // from the folder's summary cache (SummaryCache.h), which the listing
    // brings up to date (a file changed in the last two seconds, by the clock
    // service, is read again next time). Safe on any thread, several at once.
    std::vector<TestSummaryItem> loadSummaries() const;

    // The report stored in a file, or nothing when it cannot be read.
    std::optional<ReportData> loadReport(const std::filesystem::path& file) const;

    // Removes a stored file. True when the file is gone afterwards (also when
    // it was gone before); false when it could not be removed.
    bool deleteTest(const std::filesystem::path& file) const;

    // The test identifier: SHA-256, as 64 lower-case hexadecimal digits, of
    // "model|chip|memory|cpu cores|gpu cores|disk bytes|system version|
    // version.build|milliseconds since 1970".
    QString makeTestID(const SystemProfile& profile) const;

    // Replaces the run log with the description of a finished test. Failures
    // are ignored; an earlier file stays in place when the write fails.
    void writeRunLog(const ReportData& report, const std::vector<MetricSample>& recordedSamples) const;

    // The text of the run log (lines joined by line feeds, none at the end).
    static QString runLogText(const ReportData& report, const std::vector<MetricSample>& recordedSamples,
                              const QDateTime& generated);

    // The usual file name of a report: "Kelvane_" + chip text + "_" + minutes
    // + "min_" + start ("yyyyMMdd_HHmmss", local time) + ".json".
    static QString fileName(const ReportData& report);
    // The chip as a file-name part: "Apple " removed, blanks as "_", every
    // character but letters, digits, ".", "_" and "-" as "_"; never empty,
    // "." or "..".
    static QString fileNameChipText(const QString& chip);

private:
    Services services_;
};
