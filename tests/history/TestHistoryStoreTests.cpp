/*
 * Exercises the test history store on a real temporary folder: naming and saving reports, reading
 * them back, deleting them, listing them through the summary cache, and keeping earlier files
 * whole when a save fails. The fixture hands the store callbacks that read the fixture's own
 * fields, so a test moves the clock or collects log lines without rebuilding the store. Time
 * matters in two ways: the callback's clock starts at a fixed moment in 2025, while the file
 * system stamps files with the real time. Tests that want the cache in use must therefore first
 * set the clock past the files' real timestamps. Listings are compared with direct reads of the
 * same files, so both paths have to agree on what counts as a stored test.
 */
#include <gtest/gtest.h>

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <limits>
#include <set>

#include "FullFileSystem.h"
#include "HistoryTestData.h"
#include "history/HistoryFolder.h"
#include "history/StabilityScore.h"
#include "history/StoredJson.h"
#include "TemporaryDirectory.h"
#include "history/TestHistoryStore.h"
#include "QStringPrinter.h"

using namespace HistoryTestData;
namespace fs = std::filesystem;

namespace {

// Replaces whatever the file held. The stream is a temporary that is destroyed at the end of the
// statement, so the bytes are flushed and the file closed before the caller goes on to list or
// stat it.
void writeText(const fs::path& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// A file that cannot be opened gives an empty string, not an error. A test that compares two reads
// must therefore first make sure that one of them is not empty, as the full-disk test does for the
// run log.
std::string readText(const fs::path& path)
{
    std::ifstream stream(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(stream), {});
}

// Names hidden files and subfolders too, so a temporary file left behind by a save would show up
// in the comparison. It does not descend into subfolders, it throws when the folder is missing,
// and the set makes the order of the directory irrelevant.
std::set<std::string> entries(const fs::path& folder)
{
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

// Samples whose P-core clock sags, so that the stability score is not 100.
std::vector<MetricSample> saggingSamples(int count)
{
    std::vector<MetricSample> samples;
    for (int i = 0; i < count; ++i) {
        MetricSample sample = fullSample(i);
        // The clock falls by 0.01 GHz a sample: 3.504 at the first, 3.214 at the thirtieth.
        sample.cpuClusters[1].cores[0].frequencyGHz = 3.504 - 0.01 * i;
        // Samples 0, 3, 6 and so on have no value here, so the saved files hold absent readings as
        // well as present ones.
        sample.nePowerWatts = i % 3 == 0 ? std::nullopt : std::optional<double>(0.5);
        samples.push_back(sample);
    }
    return samples;
}

// Gives each test its own home folder, clock, version texts and log. The callbacks capture the
// fixture itself, so a store built from them must not outlive it.
class TestHistoryStoreTest : public ::testing::Test {
protected:
    // The callbacks read the fields at the time of the call, not when the services are made. A
    // test may also take a copy and replace single callbacks, as the full-disk test does with the
    // two folders, and the rest still lead to this fixture.
    TestHistoryStore::Services services()
    {
        return TestHistoryStore::Services{
            .resultsDirectory = [this] { return results; },
            .runLogDirectory = [this] { return home.path() / "state" / "Kelvane"; },
            .now = [this] { return now; },
            .bundleInfoString = [this](const char* key) -> std::optional<QString> {
                // Compares the characters, not the pointers. Every key other than the short
                // version gets the build number.
                return std::string_view(key) == "CFBundleShortVersionString" ? version : build;
            },
            .rootFileSystemSize = [this] { return disk; },
            .neuralEngineCores = {},
            .log = [this](const QString& line) { logLines.push_back(line); },
        };
    }

    TemporaryDirectory home;
    // Uses the home folder, so it has to be declared after it: members are initialised in the
    // order of declaration.
    fs::path results = home.path() / "share" / "Kelvane" / "results";
    // 2025-03-14 09:30:00.123 UTC and 0.9 ms.
    std::chrono::system_clock::time_point now{std::chrono::nanoseconds(1741944600123900000LL)};
    std::optional<QString> version = QStringLiteral("1.2.3");
    std::optional<QString> build = QStringLiteral("456");
    std::optional<std::int64_t> disk = 494384795648;
    std::vector<QString> logLines;
    // Declared last so that the fields its callbacks read exist before it is built and are still
    // there when it is destroyed.
    TestHistoryStore store{services()};
};

}  // namespace

TEST(TestHistoryStoreNamesTest, FileNameFromChipMinutesAndLocalStart)
{
    // Minutes are rounded up: 1200 s is 20, 1200.5 s is 21 and 65 s is 2. NaN and 1e300 have no
    // int value, and converting them directly would be undefined behaviour, so they have to end up
    // as 0. The word Apple is dropped in the middle of a chip name as well as at its start.
    const struct {
        QString chip;
        double displaySeconds;
        const char* expected;
    } cases[] = {
        {"Apple M2 Pro", 1200, "Kelvane_M2_Pro_20min_20250314_093000.json"},
        {"Apple M2 Pro", 1200.5, "Kelvane_M2_Pro_21min_20250314_093000.json"},
        {"Apple M2 Pro", 65, "Kelvane_M2_Pro_2min_20250314_093000.json"},
        {"Apple M2 Pro", 0, "Kelvane_M2_Pro_0min_20250314_093000.json"},
        {"Apple M2 Pro", std::numeric_limits<double>::quiet_NaN(), "Kelvane_M2_Pro_0min_20250314_093000.json"},
        {"Apple M2 Pro", 1e300, "Kelvane_M2_Pro_0min_20250314_093000.json"},
        {"M3 Max", 300, "Kelvane_M3_Max_5min_20250314_093000.json"},
        {"Custom Apple Virtual SoC", 600, "Kelvane_Custom_Virtual_SoC_10min_20250314_093000.json"},
    };
    for (const auto& c : cases) {
        // The report has no samples: the name depends on the chip, the display duration and the
        // start only.
        ReportData data = report({}, c.displaySeconds);
        data.profile.chip = c.chip;
        EXPECT_EQ(TestHistoryStore::fileName(data), QString::fromLatin1(c.expected)) << c.displaySeconds;
    }
}

TEST(TestHistoryStoreNamesTest, ChipTextBecomesASafeFileNamePart)
{
    // Each unsuitable character becomes one underscore and runs are not merged, so a space
    // followed by a line separator gives two. Dots stay inside a longer name, where they do no
    // harm once the slashes are gone, but a name of nothing but dots is replaced whole. Text that
    // is empty, or empty once Apple is removed, becomes a single underscore. Letters outside ASCII
    // are kept.
    const struct {
        QString chip;
        QString expected;
    } cases[] = {
        {"Apple M2 Pro", "M2_Pro"},
        {"Apple M1/Max", "M1_Max"},
        {"../../etc/passwd", ".._.._etc_passwd"},
        {"..", "__"},
        {".", "_"},
        {"", "_"},
        {"Apple ", "_"},
        {"M2\tUltra\n", "M2_Ultra_"},
        {"a\\b:c*d?e", "a_b_c_d_e"},
        {"Virtual-SoC_v1.2", "Virtual-SoC_v1.2"},
        {QString::fromUtf8("Pr\u00e9-s\u00e9rie \u2028x"), QString::fromUtf8("Pr\u00e9-s\u00e9rie__x")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TestHistoryStore::fileNameChipText(c.chip), c.expected) << c.chip.toStdString();
    }
}

TEST_F(TestHistoryStoreTest, SaveCreatesTheFolderAndTheTestListsAndReadsBack)
{
    EXPECT_TRUE(store.loadSummaries().empty()) << "nothing before the first save";
    // Checks the parent, because a listing must create no part of the path, not just leave out the
    // last folder.
    EXPECT_FALSE(fs::exists(results.parent_path()));

    const ReportData original = report(saggingSamples(30));
    const auto saved = store.save(original);

    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(saved->file, results / "Kelvane_M2_Pro_20min_20250314_093000.json");
    // A fixed ID can be expected because the report, the clock and the version texts are the same
    // at every run. A change to what goes into the ID shows up here.
    EXPECT_EQ(saved->testID, "d79dfcbc68cc8e0bc8b9631b64bc5ec0007f7f5229ee86375a7a82d8029c206b");
    EXPECT_EQ(entries(results), std::set<std::string>{"Kelvane_M2_Pro_20min_20250314_093000.json"})
        << "no temporary file is left behind";
    EXPECT_TRUE(logLines.empty());

    const auto rows = store.loadSummaries();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].url, saved->file);
    EXPECT_EQ(rows[0].chip, "Apple M2 Pro");
    EXPECT_EQ(rows[0].model, "Mac14,12");
    EXPECT_EQ(rows[0].date, original.startedAt);
    EXPECT_EQ(rows[0].duration, 1200);
    EXPECT_EQ(rows[0].sampleCount, 30);
    EXPECT_TRUE(rows[0].completed);
    // Without this the next check would prove little: a row that simply showed 100 for everything
    // would pass with steady samples.
    EXPECT_LT(rows[0].stabilityPercent, 100);
    EXPECT_EQ(rows[0].stabilityPercent, overallStabilityPercent(original.samples))
        << "the row shows the score the recording had";

    const auto back = store.loadReport(saved->file);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->testID, saved->testID);
    EXPECT_EQ(back->samples.size(), 30u);
    // Exact equality of doubles: the samples read back must give the very same score, so the file
    // may not round the values the score is made from.
    EXPECT_EQ(overallStabilityPercent(back->samples), rows[0].stabilityPercent);

    EXPECT_TRUE(store.deleteTest(saved->file));
    EXPECT_FALSE(fs::exists(saved->file));
    EXPECT_TRUE(store.deleteTest(saved->file));  // already gone: nothing to do
    EXPECT_TRUE(store.loadSummaries().empty());
    // What cannot be removed (even by root) is reported: a folder with content.
    fs::create_directories(results / "stuck.json" / "inside");
    EXPECT_FALSE(store.deleteTest(results / "stuck.json"));
    EXPECT_TRUE(fs::exists(results / "stuck.json"));
    EXPECT_FALSE(store.loadReport(saved->file).has_value());
}

TEST_F(TestHistoryStoreTest, TestsSavedInTheSameSecondKeepEveryFile)
{
    fs::create_directories(results);
    const fs::path usual = results / "Kelvane_M2_Pro_20min_20250314_093000.json";
    // The usual name is taken by a file the store did not write. It must move on to the suffix _2
    // and leave this one as it is.
    writeText(usual, "a file that was here first");

    const ReportData data = report({fullSample(0)});
    const auto second = store.save(data);
    // The name comes from the start of the report, which stays the same, so the saves still
    // compete for one name. Only the clock reading differs, by 1 ms within the same second.
    now += std::chrono::milliseconds(1);
    const auto third = store.save(data);

    ASSERT_TRUE(second && third);
    EXPECT_EQ(second->file.filename(), "Kelvane_M2_Pro_20min_20250314_093000_2.json");
    EXPECT_EQ(third->file.filename(), "Kelvane_M2_Pro_20min_20250314_093000_3.json");
    EXPECT_NE(second->testID, third->testID);
    EXPECT_EQ(readText(usual), "a file that was here first");
    EXPECT_EQ(store.loadReport(second->file)->testID, second->testID);
    EXPECT_EQ(store.loadReport(third->file)->testID, third->testID);
    EXPECT_EQ(entries(results).size(), 3u);
    EXPECT_EQ(store.loadSummaries().size(), 2u) << "the foreign file is not a stored test";
}

TEST_F(TestHistoryStoreTest, ReadingsThatAreNotNumbersDoNotStopTheSave)
{
    MetricSample sample = fullSample(0);
    // JSON has no form for NaN or infinity. An optional reading like this one comes back absent,
    // while the elapsed time, which cannot be absent, comes back as 0.
    sample.systemPowerWatts = std::numeric_limits<double>::quiet_NaN();
    sample.elapsedSeconds = std::numeric_limits<double>::infinity();
    const auto saved = store.save(report({sample}));

    ASSERT_TRUE(saved.has_value());
    // Taken by value on purpose: the loaded report is a temporary that ends with this statement,
    // and a reference into its samples would dangle.
    const MetricSample back = store.loadReport(saved->file)->samples.at(0);
    EXPECT_FALSE(back.systemPowerWatts.has_value());
    EXPECT_EQ(back.elapsedSeconds, 0);
    EXPECT_TRUE(logLines.empty());
}

TEST_F(TestHistoryStoreTest, AFailedSaveIsLoggedAndGivesNothing)
{
    fs::create_directories(home.path() / "share");
    // This path is the parent of the results folder, so the folder cannot be created, not even by
    // root, for whom a mere lack of permission would not stop the save.
    writeText(home.path() / "share" / "Kelvane", "a file where the folder should be");
    EXPECT_FALSE(store.save(report({fullSample(0)})).has_value());
    ASSERT_EQ(logLines.size(), 1u);
    // Only the beginning is compared, since the reason after the colon depends on the system.
    EXPECT_TRUE(logLines[0].startsWith("History: could not save Kelvane_M2_Pro_20min_20250314_093000.json: "))
        << logLines[0].toStdString();
}

TEST_F(TestHistoryStoreTest, OnAFullDiskTheSaveAndTheRunLogFailAndEveryEarlierFileStaysWhole)
{
    // This local hides the fixture field of the same name. The callback for the disk size still
    // reads the field.
    FullFileSystem disk;
    if (!disk.available()) {
        GTEST_SKIP() << disk.problem();
    }
    // Only the folders move to the small disk; log lines still arrive in the fixture's list.
    TestHistoryStore::Services onDisk = services();
    onDisk.resultsDirectory = [&disk] { return disk.path() / "results"; };
    onDisk.runLogDirectory = [&disk] { return disk.path() / "logs"; };
    const TestHistoryStore full(onDisk);
    const ReportData earlier = report(saggingSamples(60));
    const auto saved = full.save(earlier);
    ASSERT_TRUE(saved);
    // Both files are written while there is room, so that there is something whose bytes can be
    // compared after the failed attempts.
    full.writeRunLog(earlier, earlier.samples);
    const std::string storedBytes = readText(saved->file);
    const std::string runLogBytes = readText(full.runLogFile());
    ASSERT_FALSE(runLogBytes.empty());
    ASSERT_TRUE(disk.fill(0));

    // Ten times as many samples as the stored report, so the later files would need more room than
    // the earlier ones.
    const ReportData later = report(saggingSamples(600));
    EXPECT_FALSE(full.save(later));
    full.writeRunLog(later, later.samples);
    EXPECT_EQ(readText(saved->file), storedBytes);
    EXPECT_EQ(readText(full.runLogFile()), runLogBytes);
    // A half-written temporary file would appear here as an extra name.
    EXPECT_EQ(entries(disk.path() / "results"), std::set<std::string>{saved->file.filename().string()});
    EXPECT_EQ(entries(disk.path() / "logs"), std::set<std::string>{"latest_run.txt"});
    // Two writes fail but one line is expected: the save reports its failure, the run log gives up
    // silently.
    ASSERT_EQ(logLines.size(), 1u);
    EXPECT_TRUE(logLines[0].endsWith(QStringLiteral(": No space left on device"))) << logLines[0].toStdString();
}

TEST_F(TestHistoryStoreTest, ListingKeepsOnlyReadableJsonFilesNewestFirst)
{
    ReportData older = report({fullSample(0)});
    older.startedAt = older.startedAt.addDays(-1);
    ReportData newest = report({fullSample(0)});
    newest.startedAt = newest.startedAt.addDays(1);
    const auto olderFile = store.save(older)->file;
    const auto middleFile = store.save(report({fullSample(0)}))->file;
    const auto newestFile = store.save(newest)->file;

    // A stored test without "completed" and "displayDurationSeconds", whose
    // count differs from its samples; it started on 2025-03-14 09:30:00.25 UTC.
    fs::copy_file(KELVANE_TEST_FIXTURES_DIR "/history/minimal.json", results / "minimal.json");
    // The decoys below hold this same valid text, whole or cut in half, so a file is left out for
    // its name, its place or its damage and not for foreign content.
    const std::string valid = readText(results / "minimal.json");
    writeText(results / ".hidden.json", valid);
    writeText(results / "UPPER.JSON", valid);
    writeText(results / "notes.txt", valid);
    fs::create_directories(results / "sub");
    writeText(results / "sub" / "inner.json", valid);
    fs::create_directories(results / "folder.json");
    writeText(results / "damaged.json", valid.substr(0, valid.size() / 2));

    const auto rows = store.loadSummaries();
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].url, newestFile);
    EXPECT_EQ(rows[3].url, olderFile);
    // The middle report and the fixture both start between the other two, and the test does not
    // rely on which of them comes first.
    const TestSummaryItem& minimal = rows[1].url == middleFile ? rows[2] : rows[1];
    EXPECT_EQ(minimal.url, results / "minimal.json");
    EXPECT_TRUE(minimal.completed) << "listed as completed when the file does not say";
    EXPECT_EQ(minimal.duration, 299.5);
    EXPECT_EQ(minimal.sampleCount, 300);
    EXPECT_EQ(minimal.chip, "Apple M1");
    EXPECT_FALSE(store.loadReport(minimal.url)->completed) << "while the report counts as not completed";
    EXPECT_NE(rows[0].id, rows[1].id);
    EXPECT_NE(store.loadSummaries()[0].id, rows[0].id) << "row ids are new at every listing";

    EXPECT_TRUE(fs::exists(results / "damaged.json")) << "skipped files stay on disk";
    EXPECT_FALSE(store.loadReport(results / "damaged.json").has_value());
    EXPECT_FALSE(store.loadReport(results / "missing.json").has_value());
}

// A stored file with values no recording has is left out like a damaged one.
// Whatever the application's own writer can store is listed and opens again,
// from the files and from the summary cache: durations and elapsed times
// that a clock stepped back or forward makes (up to the widest span two clock
// readings have), a test stopped before its first sample whose end lies
// before its start, and the most cores a host can give the virtual chip.
TEST_F(TestHistoryStoreTest, WhateverTheApplicationSavesIsListedAndOpensAgain)
{
    const double widest = StoredJson::maximumElapsedSeconds;
    const int most = std::numeric_limits<int>::max();
    // Each sample is a copy of the same reading, so the rows differ only in their elapsed times.
    const auto withElapsed = [](const std::vector<double>& elapsed) {
        std::vector<MetricSample> samples;
        for (const double seconds : elapsed) {
            MetricSample sample = fullSample(0);
            sample.elapsedSeconds = seconds;
            samples.push_back(sample);
        }
        return samples;
    };
    struct Row {
        const char* what;
        std::vector<MetricSample> samples;
        double duration;
        bool completed;
        int cores = 8;
    };
    // The figures follow the clock: 1.5 s into a run, a step back of 3600 s gives -3598.5, and 40
    // days are 3456000 s, plus 2 s of running.
    const Row rows[] = {
        {"stopped after the clock stepped back an hour", withElapsed({0, 1, -3598.5}), -3598.5, false},
        {"stopped after the clock stepped forward 40 days", withElapsed({0, 1, 3456002}), 3456002, false},
        {"completed across a step back", withElapsed({0, 1, -7200, -7199}), -7199, true},
        {"the widest spans either way", withElapsed({0, widest, -widest}), -widest, false},
        {"stopped without samples, its end before its start", {}, -7200, false},
        {"on a host with the most processors", withElapsed({0, 1}), 1, false, most},
    };
    std::vector<fs::path> files;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // A completed test shows its planned 1200 s even where the measured time is negative; a
        // stopped one shows the measured time.
        ReportData data = report(row.samples, row.completed ? 1200 : row.duration);
        data.summary.durationSeconds = row.duration;
        data.completed = row.completed;
        data.profile.cpuCoreCount = row.cores;
        if (row.cores == most) {
            data.profile.gpuCoreCount = most;
            data.profile.gpuClusterCount = most;
            data.profile.neCoreCount = most;
        }
        const auto saved = store.save(data);
        ASSERT_TRUE(saved.has_value());
        files.push_back(saved->file);

        const auto back = store.loadReport(saved->file);
        ASSERT_TRUE(back.has_value()) << "it opens again";
        EXPECT_EQ(back->summary.durationSeconds, row.duration);
        EXPECT_EQ(back->summary.displayDurationSeconds, data.summary.displayDurationSeconds);
        ASSERT_EQ(back->samples.size(), row.samples.size());
        for (std::size_t i = 0; i < row.samples.size(); ++i) {
            EXPECT_EQ(back->samples[i].elapsedSeconds, row.samples[i].elapsedSeconds) << i;
        }
        EXPECT_EQ(back->profile.cpuCoreCount, row.cores);
        EXPECT_EQ(back->profile.neCoreCount, data.profile.neCoreCount);
        now += std::chrono::minutes(1);  // a file name of its own
    }
    // The files carry real timestamps, far later than the fixture's 2025 clock, and would count as
    // changed just now. A minute past the real time makes them old enough for the cache.
    now = std::chrono::system_clock::now() + std::chrono::minutes(1);
    for (int listing = 0; listing < 2; ++listing) {  // from the files, then from the summary cache
        std::set<fs::path> listed;
        for (const TestSummaryItem& row : store.loadSummaries()) {
            listed.insert(row.url);
        }
        EXPECT_EQ(listed, std::set<fs::path>(files.begin(), files.end())) << "listing " << listing;
    }
}

TEST_F(TestHistoryStoreTest, FilesWithAbsurdDurationsOrCountsAreLeftOut)
{
    const auto saved = store.save(report({fullSample(0)}));
    ASSERT_TRUE(saved.has_value());
    const std::string valid = readText(saved->file);
    // A negative duration alone is no reason to refuse a file, as the test above stores -7200 s;
    // these lie far outside what two clock readings can span. The core count is 2 to the power of
    // 32, which would wrap to 0 if cut to 32 bits.
    const struct {
        const char* name;
        const char* member;
        const char* value;
    } edits[] = {
        {"negative.json", "\"displayDurationSeconds\":", "-1e300"},
        {"hours.json", "\"displayDurationSeconds\":", "1e56"},
        {"count.json", "\"sampleCount\":", "-5"},
        {"cores.json", "\"cpuCoreCount\":", "4294967296"},
    };
    for (const auto& edit : edits) {
        std::string text = valid;
        const std::size_t at = text.find(edit.member);
        ASSERT_NE(at, std::string::npos) << edit.member;
        const std::size_t start = at + std::string_view(edit.member).size();
        // Replaces everything from the colon to the next comma, so the edited member must not be
        // the last of its object, or the closing brace would go too.
        text.replace(start, text.find(',', start) - start, edit.value);
        writeText(results / edit.name, text);
    }
    now = std::chrono::system_clock::now() + std::chrono::minutes(1);
    // The second pass makes sure that a file refused once does not come in through the cache.
    for (int listing = 0; listing < 2; ++listing) {  // from the files, then from the summary cache
        const auto rows = store.loadSummaries();
        ASSERT_EQ(rows.size(), 1u) << listing;
        EXPECT_EQ(rows[0].url, saved->file);
    }
    for (const auto& edit : edits) {
        EXPECT_FALSE(store.loadReport(results / edit.name).has_value()) << edit.name;
        EXPECT_TRUE(fs::exists(results / edit.name)) << "left on disk";
    }
}

TEST_F(TestHistoryStoreTest, OnlyRegularFilesOfTheFolderAreRead)
{
    const auto saved = store.save(report({fullSample(0)}));
    ASSERT_TRUE(saved.has_value());
    const std::string valid = readText(saved->file);
    // The content is valid, so the link to it below can be refused only for being a link.
    writeText(home.path() / "outside.json", valid);

    // Opening a FIFO for reading normally waits until somebody opens it for writing, and nobody
    // does here. The device behind the next link never ends, so reading it whole would not finish
    // either.
    ASSERT_EQ(mkfifo((results / "pipe.json").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", results / "zero.json");
    fs::create_symlink(home.path() / "outside.json", results / "outside.json");
    {
        std::ofstream huge(results / "huge.json", std::ios::binary);
        huge << valid;  // a valid start, then more than a stored test can be
    }
    // Extends the file with zero bytes to one byte more than the limit. The stream is closed by
    // then, so no buffered write can follow.
    fs::resize_file(results / "huge.json", HistoryFolder::maximumStoredFileBytes + 1);

    // Runs in a thread of its own so that a listing that blocks becomes a failed test and not a
    // test program that hangs.
    auto listing = std::async(std::launch::async, [&] { return store.loadSummaries(); });
    if (listing.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        ADD_FAILURE() << "the listing waits on a FIFO";
        // Opening the other end releases a reader stuck in its open, and closing it ends the read,
        // so that the wait for the result below can return. Without a reader the non-blocking open
        // fails at once instead of waiting.
        const int writer = open((results / "pipe.json").c_str(), O_WRONLY | O_NONBLOCK);
        close(writer);  // the reader sees the end of the file
    }
    const auto rows = listing.get();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].url, saved->file);

    for (const char* name : {"pipe.json", "zero.json", "outside.json", "huge.json"}) {
        EXPECT_FALSE(store.loadReport(results / name).has_value()) << name;
    }
    // Named directly, the target can be read although it lies outside the results folder.
    EXPECT_TRUE(store.loadReport(home.path() / "outside.json").has_value()) << "the file itself reads";
}

// A listing gives the same rows whether they come from the files or from the
// summary cache, and the cache never outlives a change of a file.
TEST_F(TestHistoryStoreTest, TheSummaryCacheServesUnchangedFilesOnly)
{
    // Turns rows into comparable text. The row id is left out because it is new at every listing,
    // and 17 significant digits tell any two different doubles apart, so a cache that rounds would
    // be noticed.
    const auto rowTexts = [](const std::vector<TestSummaryItem>& rows) {
        std::vector<std::string> texts;
        texts.reserve(rows.size());
        for (const TestSummaryItem& row : rows) {
            texts.push_back(row.url.filename().string() + "|" + row.chip.toStdString() + "|" + row.model.toStdString() +
                            "|" + std::to_string(row.date.toMSecsSinceEpoch()) + "|" +
                            QString::number(row.duration, 'g', 17).toStdString() + "|" +
                            std::to_string(row.sampleCount) + "|" +
                            QString::number(row.stabilityPercent, 'g', 17).toStdString() + "|" +
                            (row.completed ? "done" : "stopped"));
        }
        return texts;
    };
    const fs::path cacheFile = results / ".summary-cache.json";
    for (int i = 0; i < 3; ++i) {
        // Thirds of a second give durations without a short decimal form, which a cache has to
        // keep exactly. The starts lie an hour apart, which fixes the order of these rows, and the
        // second test is a stopped one.
        ReportData data = report(saggingSamples(10 + i), 1200.1 + i / 3.0);
        data.startedAt = data.startedAt.addSecs(qint64{i} * 3600);
        data.completed = i != 1;
        store.save(data);
    }
    fs::copy_file(KELVANE_TEST_FIXTURES_DIR "/history/minimal.json", results / "minimal.json");
    writeText(results / "foreign.json", "{}");

    // Files changed just now are read again at the next listing.
    const auto fresh = rowTexts(store.loadSummaries());
    // Three saved reports and the fixture; the foreign file is valid JSON but not a stored test.
    ASSERT_EQ(fresh.size(), 4u);
    // The clock still stands in 2025, before the files' real timestamps, so nothing may be cached
    // yet.
    EXPECT_FALSE(fs::exists(cacheFile));

    // Later, the first listing fills the cache and the next one is served by it.
    now = std::chrono::system_clock::now() + std::chrono::minutes(1);
    EXPECT_EQ(rowTexts(store.loadSummaries()), fresh);
    ASSERT_TRUE(fs::exists(cacheFile));
    EXPECT_EQ(rowTexts(store.loadSummaries()), fresh) << "rows from the cache are the rows of the files";
    std::string cache = readText(cacheFile);
    for (std::size_t at = cache.find("Mac14,12"); at != std::string::npos; at = cache.find("Mac14,12", at)) {
        // The new text has the same length and no longer matches, so the search can go on from the
        // same place without finding it again.
        cache.replace(at, 8, "Mac99,99");
    }
    writeText(cacheFile, cache);
    // The stored files still say Mac14,12, so this model can only have come from the cache.
    EXPECT_EQ(store.loadSummaries()[0].model, "Mac99,99") << "an unchanged file is not read again";

    // Files change: one rewritten, one removed, one added.
    const std::string rewritten = fresh[0].substr(0, fresh[0].find('|'));
    writeText(results / rewritten, readText(results / "minimal.json"));
    fs::remove(results / "minimal.json");
    // This does not collide with the first report, which has the same start: 1200.1 s made that
    // one 21min, while 1200 s makes this 20min.
    store.save(report({fullSample(0)}));
    const auto changed = store.loadSummaries();
    ASSERT_EQ(changed.size(), 4u);
    std::set<std::string> models;
    for (const TestSummaryItem& row : changed) {
        models.insert(row.model.toStdString());
        if (row.url.filename() == rewritten) {
            EXPECT_EQ(row.chip, "Apple M1") << "the rewritten file is read";
        }
    }
    // The two untouched files still come from the altered cache, the rewritten one now has the
    // fixture's model, and the new one is read from its file.
    EXPECT_EQ(models, (std::set<std::string>{"Mac99,99", "Mac14,12", "MacBookAir10,1"}));

    // A damaged cache, or a link where it stands, counts as none.
    for (const auto& damage : {std::function<void()>([&] { writeText(cacheFile, "{\"format\":1,\"files\":[{}]}"); }),
                               std::function<void()>([&] {
                                   fs::remove(cacheFile);
                                   // The device never ends, so a listing that followed this link
                                   // would not return.
                                   fs::create_symlink("/dev/zero", cacheFile);
                               })}) {
        damage();
        std::set<std::string> again;
        for (const TestSummaryItem& row : store.loadSummaries()) {
            again.insert(row.model.toStdString());
        }
        // The altered model existed only in the cache, so its absence shows that the rows were
        // read from the files again.
        EXPECT_EQ(again, (std::set<std::string>{"Mac14,12", "MacBookAir10,1"}));
    }
}

TEST(TestHistoryStoreFoldersTest, StandardFoldersFollowTheXdgVariables)
{
    TemporaryDirectory home;
    // Both variables point into the temporary home before the store is built, so the test stays
    // out of the user's own folders.
    ScopedEnvironment data("XDG_DATA_HOME", (home.path() / "data").string());
    ScopedEnvironment state("XDG_STATE_HOME", (home.path() / "state").string());
    const TestHistoryStore store(TestHistoryStore::Services::standard(LogSink::discard()));
    EXPECT_EQ(store.resultsDirectory(), home.path() / "data" / "Kelvane" / "results");
    EXPECT_EQ(store.runLogFile(), home.path() / "state" / "Kelvane" / "latest_run.txt");
    EXPECT_FALSE(fs::exists(home.path() / "data")) << "asking for the folder does not make it";
    EXPECT_TRUE(store.loadSummaries().empty());
}
