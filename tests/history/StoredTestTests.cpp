/*
 * Checks what survives when a report is saved and read again, and which documents are refused.
 * Most of the round trips follow one path: fromReport() turns a report into a StoredTest, encode()
 * writes it, decode() reads it and makeReportData() builds a report again, which is compared with
 * the first. The reading tests start from a fixture instead and replace one piece of its text at a
 * time, so a refusal can be put down to that piece. Values are cleaned in fromReport() and ranges
 * are checked in decode(), so several tests change a StoredTest directly to reach the step behind.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimeZone>

#include <cmath>
#include <functional>
#include <limits>

#include "HistoryTestData.h"
#include "history/StoredTest.h"
#include "QStringPrinter.h"

using namespace HistoryTestData;

namespace {

const QString fixtures = QStringLiteral(KELVANE_TEST_FIXTURES_DIR "/history/");

// Returns an empty array after recording the failure if the file can't be opened. An empty
// document is refused by decode(), so the test can't pass by accident.
QByteArray fixture(const char* name)
{
    QFile file(fixtures + QLatin1String(name));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
    return file.readAll();
}

// Stands in for the real lookup and knows a single model, which has 16 cores. The returned
// function keeps the pointer, so the counter must outlive it; a null pointer means that calls
// aren't counted.
StoredTest::NeuralEngineCoreLookup catalogue(int* asked = nullptr)
{
    return [asked](const QString& model) -> std::optional<int> {
        if (asked != nullptr) {
            ++*asked;
        }
        return model == QLatin1String("MacBookAir10,1") ? std::optional<int>(16) : std::nullopt;
    };
}

// Keeps the order of the cores, so comparing the result also checks that merging clusters hasn't
// shuffled them.
std::vector<double> frequencies(const CPUClusterSample& cluster)
{
    std::vector<double> result;
    for (const CPUCoreSample& core : cluster.cores) {
        result.push_back(core.frequencyGHz);
    }
    return result;
}

// A helper that returns a value can't use ASSERT, so each step has a fallback: failed encoding
// gives empty bytes, those fail to decode, and the caller gets a default report without samples.
ReportData roundTrip(const ReportData& report, const QString& testID = QStringLiteral("id-given-to-the-writer"))
{
    const auto bytes = StoredTest::fromReport(report, testID).encode();
    EXPECT_TRUE(bytes.has_value());
    const auto decoded = StoredTest::decode(bytes.value_or(QByteArray()));
    EXPECT_TRUE(decoded.has_value());
    return decoded ? decoded->makeReportData() : ReportData{};
}

}  // namespace

TEST(StoredTestTest, FullReportRoundTrip)
{
    // One sample with readings and one without, so that both the presence and the absence of
    // optional members go through the document.
    const ReportData original = report({fullSample(1), bareSample(2)});
    const ReportData back = roundTrip(original);

    // Per test: profile with the chip as GPU name, the report's own dates, the
    // writer's identifier, no sensor sources.
    EXPECT_EQ(back.profile.hostName, "Studio");
    EXPECT_EQ(back.profile.model, "Mac14,12");
    EXPECT_EQ(back.profile.chip, "Apple M2 Pro");
    EXPECT_EQ(back.profile.gpuName, "Apple M2 Pro");
    EXPECT_EQ(back.profile.cpuCoreCount, 12);
    EXPECT_EQ(back.profile.totalMemoryGB, 32.0);
    EXPECT_EQ(back.profile.gpuCoreCount, 19);
    EXPECT_EQ(back.profile.gpuClusterCount, 2);
    EXPECT_EQ(back.profile.neCoreCount, 16);
    EXPECT_EQ(back.profile.operatingSystem, "Version 15.1 (Build 24B83)");
    EXPECT_EQ(back.startedAt, original.startedAt);
    EXPECT_EQ(back.endedAt, original.endedAt);
    EXPECT_EQ(back.summary.startedAt, original.startedAt) << "the summary's own start is not stored";
    EXPECT_EQ(back.summary.endedAt, original.endedAt);
    EXPECT_EQ(back.summary.durationSeconds, 1199.5);
    EXPECT_EQ(back.summary.displayDurationSeconds, 1200);
    EXPECT_EQ(back.summary.peakCPUUsagePercent, 100);
    EXPECT_EQ(back.summary.averageCPUUsagePercent, 97.625);
    EXPECT_EQ(back.summary.peakGPUUsagePercent, 99.75);
    EXPECT_EQ(back.summary.sampleCount, 2);
    EXPECT_TRUE(back.completed);
    EXPECT_EQ(back.testID, "id-given-to-the-writer");
    EXPECT_FALSE(back.sensorInfo.has_value());
    // Needs its own check: comparing two QDateTime values compares the moment, so the equalities
    // above hold whatever the time zone.
    EXPECT_EQ(back.startedAt.timeSpec(), Qt::LocalTime) << "dates come back in local time";

    ASSERT_EQ(back.samples.size(), 2u);
    const MetricSample& in = original.samples[0];
    const MetricSample& out = back.samples[0];
    // A sample's id doesn't survive saving. Code that matches samples across a save has to go by
    // something else, such as the timestamp.
    EXPECT_NE(out.id, in.id);
    EXPECT_EQ(out.timestamp, in.timestamp);
    // Times are stored as fractional seconds. Near 763637400 neighbouring doubles lie about
    // 0.00000012 s apart, so a millisecond fits, but a conversion that cuts off instead of
    // rounding could come out one short.
    EXPECT_EQ(out.timestamp.toMSecsSinceEpoch() % 1000, 123) << "milliseconds survive";
    EXPECT_EQ(out.elapsedSeconds, in.elapsedSeconds);
    EXPECT_EQ(out.cpuUsagePercent, in.cpuUsagePercent);
    EXPECT_EQ(out.gpuUsagePercent, in.gpuUsagePercent);
    EXPECT_EQ(out.memoryUsedGB, in.memoryUsedGB) << "numbers read back bit for bit";
    EXPECT_EQ(out.memoryFreeGB, in.memoryFreeGB);
    EXPECT_EQ(out.pressureLevel, "Normal");
    EXPECT_EQ(out.thermalState, "Stable");
    EXPECT_EQ(out.batteryPercent, 81.0);
    EXPECT_EQ(out.systemPowerWatts, 61.375);
    EXPECT_EQ(out.averageCPUFrequencyGHz, 3.2);
    EXPECT_EQ(out.gpuFrequencyGHz, 1.398);
    EXPECT_EQ(out.cpuPowerWatts, 31.0625);
    EXPECT_EQ(out.gpuPowerWatts, 20.5);
    // One third has no exact decimal or binary form, so exact equality holds only if the writer
    // puts out enough digits to find the same double again.
    EXPECT_EQ(out.nePowerWatts, 1.0 / 3.0);
    EXPECT_EQ(out.temperatures.eCoreAvg, 61.5);
    EXPECT_EQ(out.temperatures.pCoreAvg, 88.25);
    EXPECT_EQ(out.temperatures.gpuAvg, 70.0);
    EXPECT_EQ(out.temperatures.packageTemp, 91.0);
    // What the document does not hold comes back as fixed values.
    EXPECT_EQ(out.cpuLoad1m, 0);
    EXPECT_EQ(out.cpuLoad5m, 0);
    EXPECT_EQ(out.cpuLoad15m, 0);
    EXPECT_EQ(out.swapUsedGB, 0);
    EXPECT_EQ(out.gpuRendererPercent, 0);
    EXPECT_EQ(out.gpuTilerPercent, 0);
    EXPECT_EQ(out.cpuWorkerCount, 0);
    EXPECT_EQ(out.thermalHint, "");
    EXPECT_FALSE(out.isCharging.has_value());
    EXPECT_FALSE(out.averageGPUFrequencyGHz.has_value());

    // Clusters: the two P clusters merge into one, numbered after the E cores.
    ASSERT_EQ(out.cpuClusters.size(), 2u);
    // The efficiency cluster comes first in the rebuilt list. The stored document has only two
    // lists of frequencies, so names and order are made anew on reading.
    const CPUClusterSample& e = out.cpuClusters[0];
    const CPUClusterSample& p = out.cpuClusters[1];
    EXPECT_EQ(e.name, "E-Cluster");
    EXPECT_TRUE(e.isEfficiency);
    EXPECT_EQ(frequencies(e), (std::vector<double>{2.42, 2.42, 0.0, 2.42}));
    // The core at 0 GHz is left out of the mean: 7.26 / 3 is 2.42, whereas counting it would give
    // 7.26 / 4, or 1.815.
    EXPECT_DOUBLE_EQ(e.frequencyGHz, 2.42);
    EXPECT_EQ(p.name, "P-Cluster");
    EXPECT_FALSE(p.isEfficiency);
    EXPECT_EQ(frequencies(p), (std::vector<double>{3.504, 3.504, 3.504, 0.1, 3.2, 3.1, 2.0, 3.504}));
    // The seven counted cores add up to 22.316, which gives 3.188. With the core at 0.1 GHz it
    // would be 22.416 / 8, or 2.802.
    EXPECT_DOUBLE_EQ(p.frequencyGHz, (3.504 * 4 + 3.2 + 3.1 + 2.0) / 7) << "0.1 is not averaged";
    for (std::size_t i = 0; i < p.cores.size(); ++i) {
        // Core numbers run on across the clusters: the four E cores hold 0 to 3, so the eight P
        // cores get 4 to 11.
        EXPECT_EQ(p.cores[i].coreIndex, static_cast<int>(4 + i));
        EXPECT_EQ(p.cores[i].idleRatio, 0);
    }
    EXPECT_EQ(e.cores[2].downRatio, 1) << "0 GHz is down";
    // The boundary falls between the two rules: a core at exactly 0.1 GHz is neither down nor
    // counted in the mean.
    EXPECT_EQ(p.cores[3].downRatio, 0) << "exactly 0.1 GHz is not down";

    // The bare sample: no readings, no clusters.
    const MetricSample& bare = back.samples[1];
    // Each term asks whether the optional holds a value, so a reading that came back as a present
    // 0 would fail here too.
    EXPECT_FALSE(bare.batteryPercent || bare.systemPowerWatts || bare.cpuPowerWatts || bare.gpuPowerWatts ||
                 bare.nePowerWatts || bare.averageCPUFrequencyGHz || bare.gpuFrequencyGHz ||
                 bare.temperatures.eCoreAvg || bare.temperatures.pCoreAvg || bare.temperatures.gpuAvg ||
                 bare.temperatures.packageTemp);
    EXPECT_TRUE(bare.cpuClusters.empty());
}

TEST(StoredTestTest, WrittenDocumentOmitsAbsentReadingsAndUsesThe2001Epoch)
{
    ReportData original = report({bareSample(0)});
    // The three counts are cleared to show that they aren't treated alike: the GPU core count is
    // still written, the other two are left out.
    original.profile.gpuCoreCount.reset();
    original.profile.gpuClusterCount.reset();
    original.profile.neCoreCount.reset();
    // Given in UTC so that the expected seconds don't depend on the time zone of the machine
    // running the test.
    original.startedAt = QDateTime(QDate(2025, 3, 14), QTime(9, 30, 0, 250), QTimeZone::utc());
    const QByteArray bytes = *StoredTest::fromReport(original, QStringLiteral("abc")).encode();

    EXPECT_FALSE(bytes.contains("null"));
    EXPECT_FALSE(bytes.contains('\n')) << "compact";
    // Parsed with Qt alone and not with decode(), so a mistake shared by writer and reader can't
    // hide.
    const QJsonObject root = QJsonDocument::fromJson(bytes).object();
    // 2025-03-14 09:30:00 UTC is 763637400 s after 2001-01-01 00:00:00 UTC (date -u, by hand).
    EXPECT_EQ(root.value("startedAt").toDouble(), 763637400.25);
    EXPECT_TRUE(bytes.contains("\"startedAt\":763637400.25"));
    // The default of -1 tells a written 0 from a member that is missing or not an integer.
    EXPECT_EQ(root.value("gpuCoreCount").toInteger(-1), 0) << "an absent GPU core count is written as 0";
    EXPECT_FALSE(root.contains("gpuClusterCount"));
    EXPECT_FALSE(root.contains("neCoreCount"));
    EXPECT_EQ(root.value("testID").toString(), "abc");
    EXPECT_TRUE(root.value("completed").toBool());
    EXPECT_EQ(root.value("displayDurationSeconds").toDouble(), 1200);
    EXPECT_EQ(root.keys().size(), 18) << "20 members less the two absent counts";

    const QJsonObject sample = root.value("samples").toArray().at(0).toObject();
    const QStringList expected{"cpuPct",    "eClusterFreqs", "elapsed",       "gpuPct",       "memFreeGB",
                               "memUsedGB", "pClusterFreqs", "pressureLevel", "thermalState", "ts"};
    // keys() returns the names sorted, with capitals before small letters, which is why
    // eClusterFreqs stands before elapsed. An added or dropped member shows up here.
    EXPECT_EQ(sample.keys(), expected);
    // A sample without clusters still has its frequency lists; they are written empty instead of
    // being omitted.
    EXPECT_TRUE(sample.value("eClusterFreqs").toArray().isEmpty());

    const ReportData back = StoredTest::decode(bytes)->makeReportData();
    // Saving loses the difference between an unknown GPU core count and a count of 0, while the
    // cluster count below stays absent.
    EXPECT_EQ(back.profile.gpuCoreCount, 0) << "comes back as a present 0";
    EXPECT_FALSE(back.profile.gpuClusterCount.has_value());
    EXPECT_EQ(back.startedAt, original.startedAt);
}

TEST(StoredTestTest, TwoEfficiencyClustersComeBackAsOne)
{
    MetricSample sample = bareSample(0);
    // The performance cluster stands between the two efficiency clusters, so the test also covers
    // gathering E cores that aren't next to each other.
    sample.cpuClusters = {cluster("E0", true, {1.0, 1.1, 1.2, 1.3}), cluster("P0", false, {3.0, 3.1}),
                          cluster("E1", true, {2.0, 2.1, 2.2, 2.3})};
    const MetricSample back = roundTrip(report({sample})).samples.at(0);

    ASSERT_EQ(back.cpuClusters.size(), 2u);
    const CPUClusterSample& e = back.cpuClusters[0];
    EXPECT_EQ(e.name, "E-Cluster");
    EXPECT_EQ(frequencies(e), (std::vector<double>{1.0, 1.1, 1.2, 1.3, 2.0, 2.1, 2.2, 2.3}));
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(e.cores[static_cast<std::size_t>(i)].coreIndex, i);
    }
    EXPECT_EQ(back.cpuClusters[1].name, "P-Cluster");
    // The eight merged E cores take 0 to 7, so the first P core is number 8.
    EXPECT_EQ(back.cpuClusters[1].cores.at(0).coreIndex, 8);

    // Only performance clusters: one P-Cluster numbered from 0.
    sample.cpuClusters = {cluster("P", false, {3.0, 3.1})};
    // With no E cores before them the P cores start at 0, and no empty E-Cluster is put in front.
    const MetricSample onlyP = roundTrip(report({sample})).samples.at(0);
    ASSERT_EQ(onlyP.cpuClusters.size(), 1u);
    EXPECT_EQ(onlyP.cpuClusters[0].name, "P-Cluster");
    EXPECT_EQ(onlyP.cpuClusters[0].cores.at(0).coreIndex, 0);
}

TEST(StoredTestTest, NonFiniteReadingsAreStoredAsAbsentOrZero)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    MetricSample sample = fullSample(0);
    // The first three bad values go into optional readings, which can become absent. Memory and
    // CPU use are required in each sample, so they become 0 instead.
    sample.cpuPowerWatts = nan;
    sample.temperatures.gpuAvg = -inf;
    sample.systemPowerWatts = inf;
    sample.memoryUsedGB = nan;
    sample.cpuUsagePercent = inf;
    // One entry in a list of cores can't be left out without moving the later ones to other core
    // numbers, so it is stored as 0.
    sample.cpuClusters[0].cores[1].frequencyGHz = nan;
    ReportData original = report({sample});
    // These two aren't compared afterwards. If either got through unchanged, encode() would refuse
    // the document and roundTrip() would record it.
    original.summary.averageCPUUsagePercent = nan;
    original.profile.totalMemoryGB = inf;

    const MetricSample back = roundTrip(original).samples.at(0);
    EXPECT_FALSE(back.cpuPowerWatts.has_value());
    EXPECT_FALSE(back.temperatures.gpuAvg.has_value());
    EXPECT_FALSE(back.systemPowerWatts.has_value());
    EXPECT_EQ(back.memoryUsedGB, 0);
    EXPECT_EQ(back.cpuUsagePercent, 0);
    EXPECT_EQ(back.cpuClusters.at(0).cores.at(1).frequencyGHz, 0);
    EXPECT_EQ(back.gpuPowerWatts, 20.5) << "finite readings are untouched";

    // The encoder itself still refuses a number that is not finite.
    StoredTest direct = StoredTest::fromReport(report({bareSample(0)}), QStringLiteral("x"));
    // Set on the StoredTest itself, past the cleaning in fromReport(), so that the bad value
    // reaches encode().
    direct.samples[0].cpuPowerW = nan;
    EXPECT_FALSE(direct.encode().has_value());
    // Cleared first, so that the next refusal can only come from the infinite frequency in the
    // list.
    direct.samples[0].cpuPowerW.reset();
    direct.samples[0].pClusterFreqs = {inf};
    EXPECT_FALSE(direct.encode().has_value());
}

TEST(StoredTestTest, ReadsADocumentWithAbsentNullAndUnknownMembers)
{
    // Counts the calls of the lookup across several reports below, to show when it is asked and
    // when it isn't.
    int asked = 0;
    const auto test = StoredTest::decode(fixture("minimal.json"));
    ASSERT_TRUE(test.has_value());
    const ReportData back = test->makeReportData(catalogue(&asked));

    EXPECT_EQ(asked, 1);
    EXPECT_EQ(back.profile.neCoreCount, 16) << "from the catalogue, for a document without neCoreCount";
    EXPECT_FALSE(back.profile.gpuClusterCount.has_value()) << "null reads as absent";
    EXPECT_EQ(back.profile.cpuCoreCount, 8) << "a whole number written as 8.0 is an integer";
    EXPECT_EQ(back.summary.displayDurationSeconds, 299.5) << "falls back to durationSeconds";
    // The fixture has 2 samples but states 300. The stated number is handed on, so it must not be
    // used to index the samples.
    EXPECT_EQ(back.summary.sampleCount, 300) << "the stored count, not the number of samples";
    EXPECT_FALSE(back.completed) << "a report without the member did not complete";
    EXPECT_EQ(back.startedAt, QDateTime(QDate(2025, 3, 14), QTime(9, 30, 0, 250), QTimeZone::utc()));

    ASSERT_EQ(back.samples.size(), 2u);
    const MetricSample& first = back.samples[0];
    EXPECT_FALSE(first.cpuPowerWatts.has_value());
    // A stored 0 is a reading and stays present, unlike the CPU power above, which comes back
    // absent.
    EXPECT_EQ(first.nePowerWatts, 0.0);
    ASSERT_EQ(first.cpuClusters.size(), 1u);
    const CPUClusterSample& e = first.cpuClusters[0];
    // The fixture's cores run at 0.0, 0.1 and 2.0 GHz. Only the first is down and only the last is
    // averaged, which makes the cluster's frequency 2.0.
    EXPECT_EQ(e.cores.at(0).downRatio, 1);
    EXPECT_EQ(e.cores.at(1).downRatio, 0);
    EXPECT_EQ(e.cores.at(2).downRatio, 0);
    EXPECT_EQ(e.frequencyGHz, 2.0);
    const CPUClusterSample& allDown = back.samples[1].cpuClusters.at(0);
    // With no core left to average the result is 0, so the mean must not be divided by a count of
    // zero.
    EXPECT_EQ(allDown.frequencyGHz, 0);
    EXPECT_EQ(allDown.cores.at(1).downRatio, 1);

    // A stored count stops the lookup; an unknown model leaves the count absent.
    StoredTest known = *test;
    // Changed on a copy, so that test keeps its missing count for the checks further down.
    known.neCoreCount = 32;
    EXPECT_EQ(known.makeReportData(catalogue(&asked)).profile.neCoreCount, 32);
    // Still 1: a count in the document wins, and the catalogue isn't even asked.
    EXPECT_EQ(asked, 1);
    StoredTest unknown = *test;
    unknown.model = QStringLiteral("Mac99,9");
    EXPECT_FALSE(unknown.makeReportData(catalogue()).profile.neCoreCount.has_value());
    EXPECT_FALSE(test->makeReportData().profile.neCoreCount.has_value()) << "no catalogue at hand";
}

TEST(StoredTestTest, RejectsDamagedDocumentsWhole)
{
    for (const char* name :
         {"reject-missing-chip.json", "reject-fractional-integer.json", "reject-null-required.json"}) {
        // There is no partial result: a single bad member makes decode() return nothing at all.
        EXPECT_FALSE(StoredTest::decode(fixture(name)).has_value()) << name;
    }
    const QByteArray valid = fixture("minimal.json");
    // Each edit breaks one member of a document that is otherwise readable. The limits are those
    // of a signed 64-bit integer, whose largest value is 9223372036854775807.
    const struct {
        const char* from;
        const char* to;
    } edits[] = {
        {"\"hostName\": \"Air\"", "\"hostName\": 7"},                      // text expected
        {"\"peakGPU\": 97", "\"peakGPU\": \"97\""},                        // number expected
        {"\"sampleCount\": 300", "\"sampleCount\": 1e19"},                 // out of the 64-bit range
        {"\"gpuCoreCount\": 7", "\"gpuCoreCount\": -1e19"},                // out of range below
        {"\"gpuCoreCount\": 7", "\"gpuCoreCount\": 9223372036854775808"},  // one past the top
        {"\"pClusterFreqs\": [3.2, 3.0]", "\"pClusterFreqs\": [3.2, null]"},
        {"\"pClusterFreqs\": []", "\"pClusterFreqs\": {}"},
        {"\"nePowerW\": 0", "\"nePowerW\": false"},               // wrong form of an optional
        {"\"startedAt\": 763637400.25", "\"startedAt\": 1e300"},  // no date that far out
    };
    for (const auto& edit : edits) {
        QByteArray edited = valid;
        // Guards the table: if the fixture's wording changed, replace() would do nothing and the
        // document would stay readable.
        ASSERT_TRUE(edited.contains(edit.from)) << edit.from;
        edited.replace(edit.from, edit.to);
        EXPECT_FALSE(StoredTest::decode(edited).has_value()) << edit.to;
    }
    EXPECT_FALSE(StoredTest::decode("").has_value());
    EXPECT_FALSE(StoredTest::decode("[]").has_value());
    EXPECT_FALSE(StoredTest::decode("{\"chip\": ").has_value());
    QByteArray sampleNotObject = valid;
    // Puts a number in front of the first sample. One element that isn't an object spoils the
    // whole list, even though the samples after it are sound.
    sampleNotObject.replace("\"samples\": [", "\"samples\": [1, ");
    EXPECT_FALSE(StoredTest::decode(sampleNotObject).has_value());
    QByteArray emptySamples = valid;
    // The 12 is the length of the searched text, so start lies just behind the opening bracket.
    // Everything after it is cut, which means that the fixture's required members have to stand
    // before the samples.
    const qsizetype start = emptySamples.indexOf("\"samples\": [") + 12;
    emptySamples.truncate(start);
    emptySamples.append("]}");
    ASSERT_TRUE(StoredTest::decode(emptySamples).has_value()) << "an empty sample list is a valid test";
    EXPECT_TRUE(StoredTest::decode(emptySamples)->makeReportData().samples.empty());
}

// Values no recording can have are refused like damaged ones, on both roads of
// the reader: a duration or elapsed time beyond any two clock readings, a
// negative count or one beyond what the model holds, a negative or absurd
// memory size, and a NUL inside a text. What a stepped clock or a large host
// makes is read (the writer's whole domain is held in TestHistoryStoreTests).
TEST(StoredTestTest, RefusesOnlyDurationsAndCountsNoRecordingCanHave)
{
    const QByteArray valid = fixture("minimal.json");
    // The edits come in pairs around a limit where there is one: a cpuCoreCount of 2147483647, the
    // largest signed 32-bit integer, is read, and one more is refused. Where gpuClusterCount gives
    // way to neCoreCount the member can simply vanish, since null and absent mean the same.
    const struct {
        const char* from;
        const char* to;
        // The expected verdict. It holds for the full reading and for the overview alike.
        bool readable;
    } edits[] = {
        {"\"durationSeconds\": 299.5", "\"durationSeconds\": -100", true},  // a clock set back
        {"\"durationSeconds\": 299.5", "\"durationSeconds\": 1e308", false},
        {"\"durationSeconds\": 299.5", "\"durationSeconds\": -1e16", false},
        {"\"durationSeconds\": 299.5", "\"durationSeconds\": 2678401", true},  // a clock set forward
        {"\"durationSeconds\": 299.5", "\"durationSeconds\": 0", true},
        {"\"durationSeconds\": 299.5", "\"durationSeconds\": 50400, \"displayDurationSeconds\": 50400", true},
        {"\"durationSeconds\": 299.5", "\"durationSeconds\": 299.5, \"displayDurationSeconds\": 1e56", false},
        {"\"durationSeconds\": 299.5", "\"durationSeconds\": 299.5, \"displayDurationSeconds\": -1", true},
        {"\"sampleCount\": 300", "\"sampleCount\": -1", false},
        {"\"sampleCount\": 300", "\"sampleCount\": 9223372036854775807", false},
        {"\"sampleCount\": 300", "\"sampleCount\": 0", true},
        {"\"gpuCoreCount\": 7", "\"gpuCoreCount\": -9223372036854775808", false},
        {"\"gpuCoreCount\": 7", "\"gpuCoreCount\": 4097", true},
        {"\"gpuCoreCount\": 7", "\"gpuCoreCount\": 0", true},
        {"\"cpuCoreCount\": 8.0", "\"cpuCoreCount\": 2147483647", true},
        {"\"cpuCoreCount\": 8.0", "\"cpuCoreCount\": 2147483648", false},
        {"\"gpuClusterCount\": null", "\"gpuClusterCount\": -2", false},
        {"\"gpuClusterCount\": null", "\"neCoreCount\": 100000", true},
        {"\"totalMemoryGB\": 16", "\"totalMemoryGB\": 1e308", false},
        {"\"totalMemoryGB\": 16", "\"totalMemoryGB\": -16", false},
        {"\"elapsed\": 1.25", "\"elapsed\": 1e308", false},
        {"\"elapsed\": 1.25", "\"elapsed\": -100", true},  // a clock set back during the test
        {"\"chip\": \"Apple M1\"", "\"chip\": \"Apple\\u0000M1\"", false},
        {"\"thermalState\": \"Stable\"", "\"thermalState\": \"Sta\\u0000ble\"", false},
        {"\"hostName\": \"Air\"", "\"hostName\": \"\\u0000\"", false},
    };
    for (const auto& edit : edits) {
        QByteArray edited = valid;
        ASSERT_TRUE(edited.contains(edit.from)) << edit.from;
        edited.replace(edit.from, edit.to);
        EXPECT_EQ(StoredTest::decode(edited).has_value(), edit.readable) << edit.to;
        // The overview returns no samples but must still check them: an elapsed time out of range
        // has to be refused here as well, or the list would show a test that can't be opened.
        EXPECT_EQ(StoredTestOverview::decode(edited).has_value(), edit.readable) << edit.to;
    }

    // The same in documents of the writer's own plain shape.
    const std::function<void(StoredTest&)> changes[] = {
        [](StoredTest& test) { test.durationSeconds = -1e300; },
        [](StoredTest& test) { test.displayDurationSeconds = 1e56; },
        [](StoredTest& test) { test.sampleCount = -3; },
        [](StoredTest& test) { test.neCoreCount = std::numeric_limits<std::int64_t>::max(); },
        [](StoredTest& test) { test.samples.back().elapsed = -1e300; },
    };
    // The fixture writes cpuCoreCount as 8.0, which the fast reader leaves to Qt's. The writer's
    // own documents take the fast road, so the limits are tried on them again.
    const StoredTest plain = StoredTest::fromReport(report({fullSample(1), bareSample(2)}), QStringLiteral("id"));
    // Shows that the unchanged test is readable, so the refusals below are due to the changes.
    ASSERT_TRUE(StoredTest::decode(*plain.encode()).has_value());
    for (std::size_t index = 0; index < std::size(changes); ++index) {
        // Each change starts from a fresh copy; otherwise an earlier bad value would cause the
        // later refusals too.
        StoredTest changed = plain;
        changes[index](changed);
        // encode() takes these values because they are finite or whole numbers. It doesn't check
        // ranges, so an impossible value is noticed only when the document is read.
        const QByteArray bytes = *changed.encode();
        EXPECT_FALSE(StoredTest::decode(bytes).has_value()) << index;
        EXPECT_FALSE(StoredTestOverview::decode(bytes).has_value()) << index;
    }
}
