#include "history/TestHistoryStore.h"

#include <QFile>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <limits>
#include <string>
#include <system_error>
#include <thread>
#include <variant>

#include <fcntl.h>
#include <unistd.h>

#include "sampling/MacModelEntry.h"
#include "common/NumberFormat.h"
#include "Base/AtomicFile.h"
#include "Base/Io.h"
#include "Platform/Bundle.h"
#include "Platform/Paths.h"
#include "history/WholeNumber.h"

namespace {

// Far more tests than anyone saves in one second: past this the save gives up
// rather than probe names for ever.
constexpr int maximumNameAttempts = 10000;

QString errnoText(int error)
{
    return QString::fromStdString(std::generic_category().message(error));
}

// Reads a whole file into `bytes`, reusing its memory from file to file.
bool readWholeFile(const std::filesystem::path& file, QByteArray& bytes)
{
    QFile stream(QString::fromStdString(file.string()));
    if (!stream.open(QIODevice::ReadOnly)) {
        return false;
    }
    bytes.resize(0);
    constexpr qsizetype chunk = qsizetype{1} << 20;
    for (;;) {
        const qsizetype used = bytes.size();
        const qsizetype room = std::max(stream.size() - used, qsizetype{0}) + chunk;
        bytes.resize(used + room);
        const qint64 read = stream.read(bytes.data() + used, room);
        if (read < 0) {
            return false;
        }
        bytes.resize(used + static_cast<qsizetype>(read));
        if (read < room) {
            return true;  // the end of the file
        }
    }
}

std::optional<QByteArray> readWholeFile(const std::filesystem::path& file)
{
    QByteArray bytes;
    if (!readWholeFile(file, bytes)) {
        return std::nullopt;
    }
    return bytes;
}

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
        return WriteFailure{errnoText(errno)};
    }
    base::StagedFile file(directory.get(), {.mode = 0600});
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
        if (failure->code != EEXIST) {
            return WriteFailure{QString::fromStdString(failure->message)};
        }
    }
    return WriteFailure{QStringLiteral("no free file name")};
}

const std::optional<platform::Bundle>& mainBundle()
{
    static const std::optional<platform::Bundle> bundle = platform::Bundle::main();
    return bundle;
}

}  // namespace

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
            if (error || space.capacity == static_cast<std::uintmax_t>(-1) ||
                space.capacity > static_cast<std::uintmax_t>(std::numeric_limits<std::int64_t>::max())) {
                return std::nullopt;
            }
            return static_cast<std::int64_t>(space.capacity);
        },
        .neuralEngineCores = [](const QString& model) -> std::optional<int> {
            const auto entry = MacModelEntry::lookup(model);
            return entry ? entry->ne_cores : std::nullopt;
        },
        .log = std::move(log),
    };
}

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

QString TestHistoryStore::fileNameChipText(const QString& chip)
{
    QString text = chip;
    text.replace(QStringLiteral("Apple "), QString());
    text.replace(QLatin1Char(' '), QLatin1Char('_'));
    for (QChar& character : text) {
        const bool kept = character.isLetterOrNumber() || character == QLatin1Char('.') ||
                          character == QLatin1Char('_') || character == QLatin1Char('-');
        if (!kept) {
            character = QLatin1Char('_');
        }
    }
    if (text.isEmpty() || text == QLatin1String(".") || text == QLatin1String("..")) {
        text.fill(QLatin1Char('_'), std::max<qsizetype>(text.size(), 1));
    }
    return text;
}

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
    std::filesystem::create_directories(folder, ignored);

    const QString testID = makeTestID(report.profile);
    const QString name = fileName(report);
    const std::optional<QByteArray> bytes = StoredTest::fromReport(report, testID).encode();
    if (!bytes) {
        services_.log(QStringLiteral("History: could not encode ") + name + QStringLiteral(" (a number is not finite)"));
        return std::nullopt;
    }
    const QString baseName = name.chopped(static_cast<qsizetype>(std::char_traits<char>::length(".json")));
    auto written = writeNewFile(folder, baseName, *bytes);
    if (auto* failure = std::get_if<WriteFailure>(&written)) {
        services_.log(QStringLiteral("History: could not save ") + name + QStringLiteral(": ") + failure->reason);
        return std::nullopt;
    }
    return SavedTest{.file = std::get<std::filesystem::path>(written), .testID = testID};
}

std::vector<TestSummaryItem> TestHistoryStore::loadSummaries() const
{
    std::error_code error;
    std::filesystem::directory_iterator entries(resultsDirectory(), error);
    if (error) {
        return {};
    }
    std::vector<std::filesystem::path> files;
    for (const std::filesystem::directory_iterator end; entries != end; entries.increment(error)) {
        if (error) {
            break;
        }
        const std::filesystem::path& path = entries->path();
        const std::string name = path.filename().string();
        if (name.starts_with('.') || path.extension() != ".json") {
            continue;
        }
        files.push_back(path);
    }

    // The files are read and decoded on several threads (each file is
    // independent), one row slot per file in listing order.
    std::vector<std::optional<TestSummaryItem>> decoded(files.size());
    std::atomic<std::size_t> next{0};
    const auto decodeFiles = [&] {
        QByteArray bytes;
        for (std::size_t index = next++; index < files.size(); index = next++) {
            const std::filesystem::path& file = files[index];
            if (!readWholeFile(file, bytes)) {
                continue;
            }
            const auto overview = StoredTestOverview::decode(bytes);
            if (!overview) {
                continue;
            }
            const StoredTest& test = overview->test;
            decoded[index] = TestSummaryItem{
                .url = file,
                .chip = test.chip,
                .model = test.model,
                .date = test.startedAt.toLocalTime(),
                .duration = test.displayDurationSeconds.value_or(test.durationSeconds),
                .sampleCount = WholeNumber::narrowedOrZero(test.sampleCount),
                .stabilityPercent = overview->stabilityPercent,
                .completed = test.completed.value_or(true),
            };
        }
    };
    const std::size_t helpers =
        std::min<std::size_t>({std::max(1u, std::thread::hardware_concurrency()), files.size(), 8}) - (files.empty() ? 0 : 1);
    std::vector<std::thread> threads;
    for (std::size_t helper = 0; helper < helpers; ++helper) {
        threads.emplace_back(decodeFiles);
    }
    decodeFiles();
    for (std::thread& thread : threads) {
        thread.join();
    }
    std::vector<TestSummaryItem> rows;
    rows.reserve(files.size());
    for (std::optional<TestSummaryItem>& slot : decoded) {
        if (slot) {
            rows.push_back(std::move(*slot));
        }
    }
    std::stable_sort(rows.begin(), rows.end(),
                     [](const TestSummaryItem& a, const TestSummaryItem& b) { return a.date > b.date; });
    return rows;
}

std::optional<ReportData> TestHistoryStore::loadReport(const std::filesystem::path& file) const
{
    const auto bytes = readWholeFile(file);
    if (!bytes) {
        return std::nullopt;
    }
    const auto test = StoredTest::decode(*bytes);
    if (!test) {
        return std::nullopt;
    }
    return test->makeReportData(services_.neuralEngineCores);
}

bool TestHistoryStore::deleteTest(const std::filesystem::path& file) const
{
    std::error_code error;
    std::filesystem::remove(file, error);
    return !error;
}
