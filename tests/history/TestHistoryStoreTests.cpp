#include <gtest/gtest.h>

#include <QFile>

#include <chrono>
#include <fstream>
#include <limits>
#include <set>

#include "HistoryTestData.h"
#include "history/StabilityScore.h"
#include "TemporaryDirectory.h"
#include "history/TestHistoryStore.h"

using namespace HistoryTestData;
namespace fs = std::filesystem;

namespace {

void writeText(const fs::path& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

std::string readText(const fs::path& path)
{
    std::ifstream stream(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(stream), {});
}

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
        sample.cpuClusters[1].cores[0].frequencyGHz = 3.504 - 0.01 * i;
        sample.nePowerWatts = i % 3 == 0 ? std::nullopt : std::optional<double>(0.5);
        samples.push_back(sample);
    }
    return samples;
}

class TestHistoryStoreTest : public ::testing::Test {
protected:
    TestHistoryStore::Services services()
    {
        return TestHistoryStore::Services{
            .resultsDirectory = [this] { return results; },
            .runLogDirectory = [this] { return home.path() / "state" / "Kelvane"; },
            .now = [this] { return now; },
            .bundleInfoString = [this](const char* key) -> std::optional<QString> {
                return std::string_view(key) == "CFBundleShortVersionString" ? version : build;
            },
            .rootFileSystemSize = [this] { return disk; },
            .neuralEngineCores = {},
            .log = [this](const QString& line) { logLines.push_back(line); },
        };
    }

    TemporaryDirectory home;
    fs::path results = home.path() / "share" / "Kelvane" / "results";
    // 2025-03-14 09:30:00.123 UTC and 0.9 ms.
    std::chrono::system_clock::time_point now{std::chrono::nanoseconds(1741944600123900000LL)};
    std::optional<QString> version = QStringLiteral("1.2.3");
    std::optional<QString> build = QStringLiteral("456");
    std::optional<std::int64_t> disk = 494384795648;
    std::vector<QString> logLines;
    TestHistoryStore store{services()};
};

}  // namespace

TEST(TestHistoryStoreNamesTest, FileNameFromChipMinutesAndLocalStart)
{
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
        ReportData data = report({}, c.displaySeconds);
        data.profile.chip = c.chip;
        EXPECT_EQ(TestHistoryStore::fileName(data), QString::fromLatin1(c.expected)) << c.displaySeconds;
    }
}

TEST(TestHistoryStoreNamesTest, ChipTextBecomesASafeFileNamePart)
{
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
    EXPECT_FALSE(fs::exists(results.parent_path()));

    const ReportData original = report(saggingSamples(30));
    const auto saved = store.save(original);

    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(saved->file, results / "Kelvane_M2_Pro_20min_20250314_093000.json");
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
    EXPECT_LT(rows[0].stabilityPercent, 100);
    EXPECT_EQ(rows[0].stabilityPercent, overallStabilityPercent(original.samples))
        << "the row shows the score the recording had";

    const auto back = store.loadReport(saved->file);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->testID, saved->testID);
    EXPECT_EQ(back->samples.size(), 30u);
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
    writeText(usual, "a file that was here first");

    const ReportData data = report({fullSample(0)});
    const auto second = store.save(data);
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
    sample.systemPowerWatts = std::numeric_limits<double>::quiet_NaN();
    sample.elapsedSeconds = std::numeric_limits<double>::infinity();
    const auto saved = store.save(report({sample}));

    ASSERT_TRUE(saved.has_value());
    const MetricSample back = store.loadReport(saved->file)->samples.at(0);
    EXPECT_FALSE(back.systemPowerWatts.has_value());
    EXPECT_EQ(back.elapsedSeconds, 0);
    EXPECT_TRUE(logLines.empty());
}

TEST_F(TestHistoryStoreTest, AFailedSaveIsLoggedAndGivesNothing)
{
    fs::create_directories(home.path() / "share");
    writeText(home.path() / "share" / "Kelvane", "a file where the folder should be");
    EXPECT_FALSE(store.save(report({fullSample(0)})).has_value());
    ASSERT_EQ(logLines.size(), 1u);
    EXPECT_TRUE(logLines[0].startsWith("History: could not save Kelvane_M2_Pro_20min_20250314_093000.json: "))
        << logLines[0].toStdString();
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
    const std::string valid = readText(results / "minimal.json");
    writeText(results / ".hidden.json", valid);
    writeText(results / "UPPER.JSON", valid);
    writeText(results / "notes.txt", valid);
    fs::create_directories(results / "sub" );
    writeText(results / "sub" / "inner.json", valid);
    fs::create_directories(results / "folder.json");
    writeText(results / "damaged.json", valid.substr(0, valid.size() / 2));

    const auto rows = store.loadSummaries();
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].url, newestFile);
    EXPECT_EQ(rows[3].url, olderFile);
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

TEST(TestHistoryStoreFoldersTest, StandardFoldersFollowTheXdgVariables)
{
    TemporaryDirectory home;
    ScopedEnvironment data("XDG_DATA_HOME", (home.path() / "data").string());
    ScopedEnvironment state("XDG_STATE_HOME", (home.path() / "state").string());
    const TestHistoryStore store(TestHistoryStore::Services::standard(LogSink::discard()));
    EXPECT_EQ(store.resultsDirectory(), home.path() / "data" / "Kelvane" / "results");
    EXPECT_EQ(store.runLogFile(), home.path() / "state" / "Kelvane" / "latest_run.txt");
    EXPECT_FALSE(fs::exists(home.path() / "data")) << "asking for the folder does not make it";
    EXPECT_TRUE(store.loadSummaries().empty());
}
