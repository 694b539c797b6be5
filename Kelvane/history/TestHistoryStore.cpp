/*
 * Saves test reports as JSON files in the results folder, lists them as summary rows, loads one
 * back as a report and deletes them. save() encodes a report and lets writeNewFile() find a free
 * name for it. loadSummaries() matches the folder's files against the summary cache by key, has
 * readSummaries() read the rest in parallel, and then rewrites the cache if needed. Folders, clock
 * and log come from services_, whose functions are called at each use, so the constructor must
 * have filled the empty ones before any method runs.
 */
#include "history/TestHistoryStore.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <limits>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <variant>

#include <fcntl.h>
#include <unistd.h>

#include "Base/Error.h"
#include "common/MacModelEntry.h"
#include "common/NumberFormat.h"
#include "Base/AtomicFile.h"
#include "Base/Io.h"
#include "Platform/Bundle.h"
#include "Platform/Paths.h"
#include "history/HistoryFolder.h"
#include "history/SummaryCache.h"
#include "history/WholeNumber.h"

namespace {

// Far more tests than anyone saves in one second: past this the save gives up
// rather than probe names for ever.
constexpr int maximumNameAttempts = 10000;

// How long after its last change a file's row may go into the summary cache:
// more than the grain of any file system's times.
constexpr std::int64_t settlingTimeNs = 2'000'000'000;

QString errnoText(int error)
{
    return QString::fromStdString(base::errorText(error));
}

// The bytes of a file's content, without a copy.
QByteArray viewOf(const std::string& bytes)
{
    // The result points into `bytes`, so the string must outlive it and stay unmodified.
    return QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

// The row of one stored file, read whole: none when the file is no stored test.
std::optional<TestSummaryItem> summaryOf(const std::string& bytes)
{
    const auto overview = StoredTestOverview::decode(viewOf(bytes));
    if (!overview) {
        return std::nullopt;
    }
    const StoredTest& test = overview->test;
    TestSummaryItem row;
    row.chip = test.chip;
    row.model = test.model;
    row.date = test.startedAt.toLocalTime();
    // The display duration wins when the file has one; otherwise the plain duration is shown.
    row.duration = test.displayDurationSeconds.value_or(test.durationSeconds);
    row.sampleCount = WholeNumber::narrowedOrZero(test.sampleCount);
    row.stabilityPercent = overview->stabilityPercent;
    // A file that does not say whether its test was completed counts as completed.
    row.completed = test.completed.value_or(true);
    return row;
}

// Reads the files at `indices` of `files` into `entries`, on one thread per
// processor. A file that cannot be opened or read leaves its entry
// empty; one read whole gets its key as read and its row, if it has one.
void readSummaries(int directoryFd, const std::vector<HistoryFolder::FileKey>& files,
                   const std::vector<std::size_t>& indices, std::vector<std::optional<SummaryCache::Entry>>& entries)
{
    // Each thread takes the next position from this shared counter until the positions run out, so
    // a thread with small files simply takes more of them. No position is handed out twice and
    // `entries` is never resized here, so the threads write to different elements and need no
    // lock.
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        for (std::size_t i = next++; i < indices.size(); i = next++) {
            const std::string& name = files[indices[i]].name;
            const auto content = HistoryFolder::readRegularFile(HistoryFolder::openInFolder(directoryFd, name));
            if (content) {
                // The key is built from the status that came with the content, not from the
                // listing. If the file was replaced in between, the new row is then not stored
                // under the old key.
                entries[indices[i]] =
                    SummaryCache::Entry{HistoryFolder::keyOf(name, content->status), summaryOf(content->bytes)};
            }
        }
    };
    // hardware_concurrency() may return 0, hence the floor of one. Three files on eight processors
    // give three threads: two helpers and the caller. With no files the count is 0, no helper
    // starts and work() returns at once.
    const std::size_t threads =
        std::min<std::size_t>(indices.size(), std::max(1u, std::thread::hardware_concurrency()));
    std::vector<std::thread> helpers;
    for (std::size_t t = 1; t < threads; ++t) {
        try {
            helpers.emplace_back(work);
        } catch (const std::system_error&) {
            break;  // no thread to spare: the caller's thread reads the rest
        }
    }
    // The caller's thread takes its share as well, so the reading finishes even if no helper could
    // be started.
    work();
    for (std::thread& helper : helpers) {
        // The helpers refer to this call's locals and to the caller's vectors, so they must end
        // before the function returns.
        helper.join();
    }
}

// The other outcome of writeNewFile(), as a type of its own so that save() can tell a reason from
// a path.
struct WriteFailure {
    QString reason;
};

// Writes the bytes to a new file in the folder under the first free name of
// base + ".json", base + "_2.json", base + "_3.json", ...; the file appears
// whole or not at all, and no existing file is ever replaced.
std::variant<std::filesystem::path, WriteFailure> writeNewFile(const std::filesystem::path& folder,
                                                               const QString& baseName, const QByteArray& bytes)
{
    const base::UniqueFd directory = base::openDirectory(folder);
    if (!directory) {
        // errno is read straight after the failed open, before another call can change it.
        return WriteFailure{errnoText(errno)};
    }
    base::StagedFile file(directory.get(), {.mode = 0600});
    // The content is written once, before any name is tried; a name that is taken costs only
    // another placeNew().
    if (const auto failure = file.write(std::string_view(bytes.constData(), bytes.size()))) {
        return WriteFailure{QString::fromStdString(failure->message)};
    }
    for (int attempt = 1; attempt <= maximumNameAttempts; ++attempt) {
        QString name = baseName;
        if (attempt > 1) {
            name += QLatin1Char('_') + NumberFormat::integer(attempt);
        }
        name += QStringLiteral(".json");
        const std::string target = name.toStdString();
        const auto failure = file.placeNew(target);
        if (!failure) {
            return folder / target;
        }
        // Only a taken name is worth another attempt. Any other error ends the search with its own
        // reason.
        if (failure->code != EEXIST) {
            return WriteFailure{QString::fromStdString(failure->message)};
        }
    }
    return WriteFailure{QStringLiteral("no free file name")};
}

const std::optional<platform::Bundle>& mainBundle()
{
    // Looked up on the first call and kept from then on, even when there is no bundle.
    // Initialising a local static is thread-safe.
    static const std::optional<platform::Bundle> bundle = platform::Bundle::main();
    return bundle;
}

}  // namespace

// Builds the services that work on the real system. The folders are functions rather than stored
// paths, so they are worked out at each call.
TestHistoryStore::Services TestHistoryStore::Services::standard(LogSink log)
{
    return Services{
        .resultsDirectory = [] { return platform::Paths::applicationSupportDirectory() / "Kelvane" / "results"; },
        .runLogDirectory = [] { return platform::Paths::logsDirectory() / "Kelvane"; },
        .now = [] { return std::chrono::system_clock::now(); },
        .bundleInfoString = [](const char* key) -> std::optional<QString> {
            const auto& bundle = mainBundle();
            if (!bundle) {
                return std::nullopt;
            }
            const auto value = bundle->infoString(key);
            return value ? std::optional<QString>(QString::fromStdString(*value)) : std::nullopt;
        },
        .rootFileSystemSize = []() -> std::optional<std::int64_t> {
            std::error_code error;
            const std::filesystem::space_info space = std::filesystem::space("/", error);
            // space() reports an unknown size as -1 converted to unsigned, and a capacity above
            // the signed range could not be returned unchanged; both give nothing. The figure is
            // the total size of the file system, not its free space.
            if (error || space.capacity == static_cast<std::uintmax_t>(-1) ||
                space.capacity > static_cast<std::uintmax_t>(std::numeric_limits<std::int64_t>::max())) {
                return std::nullopt;
            }
            return static_cast<std::int64_t>(space.capacity);
        },
        .neuralEngineCores = [](const QString& model) -> std::optional<int> {
            const auto entry = MacModelEntry::lookup(model);
            // Nothing has two causes here: the model is not in the table, or its entry has no core
            // count.
            return entry ? entry->ne_cores : std::nullopt;
        },
        .log = std::move(log),
    };
}

// A caller may pass only the services it wants to replace: the five handled below are filled from
// the standard set when empty. `neuralEngineCores` and `log` stay as they were passed.
TestHistoryStore::TestHistoryStore(Services services)
    : services_(std::move(services))
{
    Services standard = Services::standard(services_.log);
    const auto orStandard = [](auto& service, auto& standardService) {
        if (!service) {
            service = std::move(standardService);
        }
    };
    orStandard(services_.resultsDirectory, standard.resultsDirectory);
    orStandard(services_.runLogDirectory, standard.runLogDirectory);
    orStandard(services_.now, standard.now);
    orStandard(services_.bundleInfoString, standard.bundleInfoString);
    orStandard(services_.rootFileSystemSize, standard.rootFileSystemSize);
}

std::filesystem::path TestHistoryStore::resultsDirectory() const
{
    return services_.resultsDirectory();
}

std::filesystem::path TestHistoryStore::runLogFile() const
{
    return services_.runLogDirectory() / "latest_run.txt";
}

void TestHistoryStore::removeAbandonedTemporaries() const
{
    base::removeAbandonedTemporaries(resultsDirectory());
    base::removeAbandonedTemporaries(services_.runLogDirectory());
}

// Makes a chip name fit for use inside a file name: "Apple M3 Pro" becomes "M3_Pro". Letters and
// digits of any script stay, as do dot, underscore and hyphen; anything else, a slash included,
// turns into an underscore.
QString TestHistoryStore::fileNameChipText(const QString& chip)
{
    QString text = chip;
    text.replace(QStringLiteral("Apple "), QString());
    text.replace(QLatin1Char(' '), QLatin1Char('_'));
    // This walks UTF-16 units, so a character outside the basic plane becomes two underscores.
    for (QChar& character : text) {
        const bool kept = character.isLetterOrNumber() || character == QLatin1Char('.') ||
                          character == QLatin1Char('_') || character == QLatin1Char('-');
        if (!kept) {
            character = QLatin1Char('_');
        }
    }
    // An empty text or a directory's own names would not do as a file name. fill() also sets the
    // length: empty and "." become "_", and ".." becomes "__".
    if (text.isEmpty() || text == QLatin1String(".") || text == QLatin1String("..")) {
        text.fill(QLatin1Char('_'), std::max<qsizetype>(text.size(), 1));
    }
    return text;
}

// A 600-second test on an "Apple M3 Pro" gets a name starting with "Kelvane_M3_Pro_10min_",
// followed by its local start time. The name is not unique: equal tests started within the same
// second share it, and writeNewFile() then adds a number.
QString TestHistoryStore::fileName(const ReportData& report)
{
    const std::int64_t minutes = WholeNumber::ceilingOrZero(report.summary.displayDurationSeconds / 60.0);
    const QString start = report.startedAt.toLocalTime().toString(QStringLiteral("yyyyMMdd_HHmmss"));
    return QStringLiteral("Kelvane_") + fileNameChipText(report.profile.chip) + QLatin1Char('_') +
           NumberFormat::integer(minutes) + QStringLiteral("min_") + start + QStringLiteral(".json");
}

std::optional<SavedTest> TestHistoryStore::save(const ReportData& report) const
{
    const std::filesystem::path folder = resultsDirectory();
    std::error_code ignored;
    // The error can be ignored because a folder that is still missing makes writeNewFile() fail to
    // open it, and that reason is logged.
    std::filesystem::create_directories(folder, ignored);

    // Made before encoding because the ID goes into the file as well as into the result.
    const QString testID = makeTestID(report.profile);
    const QString name = fileName(report);
    const std::optional<QByteArray> bytes = StoredTest::fromReport(report, testID).encode();
    if (!bytes) {
        services_.log(QStringLiteral("History: could not encode ") + name +
                      QStringLiteral(" (a number is not finite)"));
        return std::nullopt;
    }
    // writeNewFile() adds the extension itself, so that a number lands before it: "x.json" is cut
    // to "x" and may end up as "x_2.json".
    const QString baseName = name.chopped(static_cast<qsizetype>(std::char_traits<char>::length(".json")));
    auto written = writeNewFile(folder, baseName, *bytes);
    if (auto* failure = std::get_if<WriteFailure>(&written)) {
        services_.log(QStringLiteral("History: could not save ") + name + QStringLiteral(": ") + failure->reason);
        return std::nullopt;
    }
    // The path is the one really used, which may carry a number that fileName() did not give.
    return SavedTest{.file = std::get<std::filesystem::path>(written), .testID = testID};
}

std::vector<TestSummaryItem> TestHistoryStore::loadSummaries() const
{
    const std::filesystem::path folder = resultsDirectory();
    // The listing, the reads and the cache all go through this one descriptor, so they stay with
    // the same folder even if its path is renamed meanwhile.
    const base::UniqueFd directory = base::openDirectory(folder);
    if (!directory) {
        return {};
    }
    const std::vector<HistoryFolder::FileKey> files = HistoryFolder::storedFiles(directory.get());

    // Rows of unchanged files come from the cache; every other file is read.
    const std::vector<SummaryCache::Entry> cached = SummaryCache::read(directory.get());
    // The names are views into `cached` and the pointers lead to its elements, so `cached` must
    // stay untouched while the map is in use. If a name occurs twice, the first entry counts.
    std::unordered_map<std::string_view, const SummaryCache::Entry*> cachedByName;
    for (const SummaryCache::Entry& entry : cached) {
        cachedByName.emplace(entry.key.name, &entry);
    }
    std::vector<std::optional<SummaryCache::Entry>> entries(files.size());
    std::vector<std::size_t> unread;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const auto found = cachedByName.find(files[i].name);
        // The name alone is not enough: a file whose size, times or inode differ is read again.
        if (found != cachedByName.end() && found->second->key == files[i]) {
            entries[i] = *found->second;
        } else {
            unread.push_back(i);
        }
    }
    readSummaries(directory.get(), files, unread, entries);

    // A file changed within the last moments may change again without its
    // key changing (file times have a coarse grain): it is not cached yet.
    const std::int64_t settledBeforeNs =
        std::chrono::duration_cast<std::chrono::nanoseconds>(services_.now().time_since_epoch()).count() -
        settlingTimeNs;
    std::vector<TestSummaryItem> rows;
    std::vector<SummaryCache::Entry> cache;
    rows.reserve(files.size());
    cache.reserve(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        // A file that could not be read appears neither in the list nor in the cache, so the next
        // listing tries it again.
        if (!entries[i]) {
            continue;
        }
        // An entry without a row is a file that is no stored test: it is left out of the list but
        // still cached, which spares reading it again.
        if (entries[i]->row) {
            rows.push_back(*entries[i]->row);
            // The path is set on the copy in `rows` alone; the entry that goes to the cache stays
            // without it.
            rows.back().url = folder / files[i].name;
        }
        const HistoryFolder::FileKey& key = entries[i]->key;
        // Both times must lie strictly before the limit. With the clock at 10 s the limit is 8 s:
        // a file last changed at 7.9 s is cached, one changed at 8 s is not. A file dated in the
        // future is read at each listing until the clock has passed it.
        if (key.modifiedNs < settledBeforeNs && key.changedNs < settledBeforeNs) {
            cache.push_back(std::move(*entries[i]));
        }
    }
    // Unchanged when nothing new was cached and every cached file is still there.
    const std::size_t reused = files.size() - unread.size();
    // With 10 cached files all reused and one just saved, the three counts are 10 and nothing is
    // written; once the new file has settled, `cache` holds 11 and is written. If a cached file is
    // deleted, 9 are reused out of 10 and the cache is written without it.
    if (cache.size() != reused || reused != cached.size()) {
        SummaryCache::write(directory.get(), cache);
    }
    // Newest first; tests with the same date keep the order of the folder listing.
    std::stable_sort(rows.begin(), rows.end(),
                     [](const TestSummaryItem& a, const TestSummaryItem& b) { return a.date > b.date; });
    return rows;
}

// Reads the file itself and leaves the cache out, since that holds only summary rows. Nothing is
// returned when the file cannot be read or does not decode.
std::optional<ReportData> TestHistoryStore::loadReport(const std::filesystem::path& file) const
{
    const auto content = HistoryFolder::readRegularFile(HistoryFolder::openPath(file.string()));
    if (!content) {
        return std::nullopt;
    }
    return StoredTest::decodeReport(viewOf(content->bytes), services_.neuralEngineCores);
}

// A file that is already gone counts as deleted, because remove() reports no error for it. The
// cache is not touched here: the next loadSummaries() misses the file and drops its entry.
bool TestHistoryStore::deleteTest(const std::filesystem::path& file) const
{
    std::error_code error;
    std::filesystem::remove(file, error);
    return !error;
}
