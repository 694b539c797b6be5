// The rules of a stress test: full load, warm-up peaks and sample, the
// finish's warm-up rule and the summary.

#include <gtest/gtest.h>

#include "AppModelRig.h"
#include "session/TestSession.h"
#include "QStringPrinter.h"

namespace {

// Calls the rules of TestSession directly with hand-made snapshots and samples, with no model,
// scheduler or event loop. The warm-up rules build on one another: WarmupPeaks gathers the highest
// frequencies, makeWarmupSample turns them into a sample with elapsed time 0, and decideWarmup
// compares such a sample at the front of a recording with those after it. This helper makes the
// recordings for that comparison, with one performance cluster, one efficiency cluster and an
// optional GPU frequency. The other tests cover the full-load check and its note, the cluster
// averages and the summary.
MetricSample withClusters(double elapsed, double performanceGHz, double efficiencyGHz, std::optional<double> gpuGHz)
{
    return MetricSample{.elapsedSeconds = elapsed,
                        .cpuClusters = {Snapshots::cluster("P", false, performanceGHz, 1),
                                        Snapshots::cluster("E", true, efficiencyGHz, 1)},
                        .gpuFrequencyGHz = gpuGHz};
}

}  // namespace

TEST(TestSessionRules, FullLoadNeedsAUnitOnAWorkingNeuralEngineAndGPUPowerAboveTheFloor)
{
    struct Row {
        const char* what;
        bool unitOn;
        std::optional<double> ne;
        std::optional<double> gpu;
        bool full;
    };
    // Both floors are exclusive: 0.01 W on the Neural Engine and 0.1 W on the GPU still fall
    // short. Missing readings are treated in opposite ways: without a Neural Engine reading the
    // load can be full, without a GPU reading it cannot.
    const Row rows[] = {
        {"all working", true, 2.0, 5.0, true},
        {"no Neural Engine reading counts as working", true, std::nullopt, 5.0, true},
        {"Neural Engine at exactly 0.01 W", true, 0.01, 5.0, false},
        {"every unit off", false, 2.0, 5.0, false},
        {"GPU at exactly 0.1 W", true, 2.0, 0.1, false},
        {"no GPU reading", true, 2.0, std::nullopt, false},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(TestSession::isFullLoad(row.unitOn, row.ne, row.gpu), row.full) << row.what;
    }
}

TEST(TestSessionRules, TheFullLoadWaitExplainsItselfOnlyWhenTheSamplerCannotSeeTheLoad)
{
    using std::chrono::milliseconds;
    struct Row {
        const char* what;
        milliseconds waited;
        bool samplerCountsEngineWork;
        bool note;
    };
    // The delay is inclusive: nothing at 4,500 ms, the note at 5,000 ms. When the sampler counts
    // the engine work there is no note, even after 1,200,000 ms.
    const Row rows[] = {
        {"counted, at the first poll", milliseconds(500), true, false},
        {"counted, after twenty minutes", milliseconds(1'200'000), true, false},
        {"not counted, at the first poll", milliseconds(500), false, false},
        {"not counted, just before the delay", milliseconds(4'500), false, false},
        {"not counted, at the delay", milliseconds(5'000), false, true},
        {"not counted, after twenty minutes", milliseconds(1'200'000), false, true},
    };
    for (const Row& row : rows) {
        const std::optional<QString> note = TestSession::fullLoadWaitNote(row.waited, row.samplerCountsEngineWork);
        EXPECT_EQ(note.has_value(), row.note) << row.what;
        // A failed EXPECT does not end the test, so the text is read just when there is one.
        if (note) {
            EXPECT_EQ(*note, QStringLiteral("Full load cannot come: only the installed Kelvane's GPU and Neural "
                                            "Engine load is counted. Cancel, and start the installed Kelvane."))
                << row.what;
        }
    }
}

TEST(TestSessionRules, WarmupPeaksKeepTheHighestFrequencyPerClusterName)
{
    TestSession::WarmupPeaks peaks;
    SensorSnapshot snapshot;
    // Two clusters share the name P, so they compete for one entry: 3.0 and then 3.3 leaves 3.3.
    snapshot.clusters = {Snapshots::cluster("P", false, 3.0, 1), Snapshots::cluster("P", false, 3.3, 1),
                         Snapshots::cluster("E", true, 0.1, 1)};
    snapshot.gpuFrequencyGHz = 1.2;
    peaks.track(snapshot);
    // Lower than the first snapshot in both values, to show that a peak does not fall again: 3.3
    // and 1.2 stay.
    snapshot.clusters = {Snapshots::cluster("P", false, 3.1, 1)};
    snapshot.gpuFrequencyGHz = 0.9;
    peaks.track(snapshot);
    // The whole map is compared, so the E cluster at 0.1 GHz must have no entry at all, not an
    // entry of 0.
    EXPECT_EQ(peaks.clusterGHz, (std::map<QString, double>{{"P", 3.3}})) << "0.1 GHz is no peak";
    EXPECT_DOUBLE_EQ(peaks.gpuGHz, 1.2);
}

TEST(TestSessionRules, TheWarmupSampleStandsForThePeaksOfTheRamp)
{
    SensorSnapshot snapshot = Snapshots::loaded(3.0, 1.0, 0.8);
    TestSession::WarmupPeaks peaks;
    // Names the performance cluster alone, so the efficiency cluster shows what happens without a
    // peak.
    peaks.clusterGHz = {{"P-Cluster", 3.4}};
    peaks.gpuGHz = 1.3;
    const QDateTime start = QDateTime::fromSecsSinceEpoch(1'700'000'000);

    // With no latest sample, the fields a snapshot does not fill take the fixed values checked
    // below, such as "Normal" for the pressure and 0 for the CPU load.
    const auto alone = TestSession::makeWarmupSample(snapshot, peaks, nullptr, start, 7);
    ASSERT_TRUE(alone);
    // The timestamp lies one second before the start, although the elapsed time is 0 and not
    // negative.
    EXPECT_EQ(alone->timestamp, start.addSecs(-1));
    EXPECT_EQ(alone->elapsedSeconds, 0);
    EXPECT_EQ(alone->cpuUsagePercent, 100);
    EXPECT_EQ(alone->gpuUsagePercent, 100);
    EXPECT_EQ(alone->thermalState, QStringLiteral("Stable"));
    EXPECT_EQ(alone->pressureLevel, QStringLiteral("Normal"));
    EXPECT_TRUE(alone->thermalHint.isEmpty());
    EXPECT_EQ(alone->gpuRendererPercent, 100);
    EXPECT_EQ(alone->gpuTilerPercent, 0);
    EXPECT_EQ(alone->cpuLoad1m, 0);
    EXPECT_EQ(alone->cpuWorkerCount, 7);
    ASSERT_EQ(alone->cpuClusters.size(), 2u);
    EXPECT_DOUBLE_EQ(alone->cpuClusters[0].frequencyGHz, 1.0) << "a cluster without a peak keeps its frequency";
    EXPECT_DOUBLE_EQ(alone->cpuClusters[1].frequencyGHz, 3.4);
    // The peak is written to the cores as well as to the cluster; the fourth core stands for them
    // here.
    EXPECT_DOUBLE_EQ(alone->cpuClusters[1].cores[3].frequencyGHz, 3.4);
    EXPECT_EQ(alone->cpuClusters[1].cores[3].downRatio, 0);
    // Core numbers run on across the clusters: four cores in the first make the last core of the
    // second number 7.
    EXPECT_EQ(alone->cpuClusters[1].cores[3].coreIndex, 7);
    // Weighted by cores and taken after the peaks are put in: (4 × 1.0 + 4 × 3.4) / 8 = 2.2 GHz.
    EXPECT_DOUBLE_EQ(alone->averageCPUFrequencyGHz.value_or(0), (4 * 1.0 + 4 * 3.4) / 8);
    EXPECT_EQ(alone->gpuFrequencyGHz, 1.3);
    EXPECT_EQ(alone->averageGPUFrequencyGHz, 1.3);
    EXPECT_EQ(alone->cpuPowerWatts, 20);

    MetricSample latest{.cpuLoad1m = 4,
                        .pressureLevel = QStringLiteral("Warning"),
                        .thermalHint = QStringLiteral("hint"),
                        .batteryPercent = 55.0,
                        .gpuRendererPercent = 40,
                        .cpuPowerWatts = 7.0,
                        .nePowerWatts = 1.5};
    // Without its own CPU power the snapshot must borrow the latest sample's 7.0 W, while its GPU
    // power is still there and stays 9.5 W.
    snapshot.cpuPowerWatts.reset();
    snapshot.nePowerWatts.reset();
    const auto withLatest = TestSession::makeWarmupSample(snapshot, peaks, &latest, start, 7);
    EXPECT_EQ(withLatest->pressureLevel, QStringLiteral("Warning"));
    EXPECT_EQ(withLatest->gpuRendererPercent, 40);
    EXPECT_EQ(withLatest->batteryPercent, 55.0);
    EXPECT_EQ(withLatest->cpuPowerWatts, 7.0) << "the latest sample fills a missing reading";
    EXPECT_EQ(withLatest->gpuPowerWatts, 9.5);
    EXPECT_EQ(withLatest->thermalState, QStringLiteral("Stable"));

    // An empty snapshot gives no sample, even though peaks and a latest sample are at hand.
    EXPECT_FALSE(TestSession::makeWarmupSample(SensorSnapshot{}, peaks, &latest, start, 7));
}

TEST(TestSessionRules, TheWarmupRuleWeighsTheRampAgainstEveryLaterSample)
{
    struct Row {
        const char* what;
        std::vector<MetricSample> recording;
        TestSession::WarmupDecision decision;
    };
    using enum TestSession::WarmupDecision;
    // The ramp must win by more than 0.5 %: 3.18 × 1.005 = 3.1959 lies below 3.20, so it is kept,
    // but 3.19 × 1.005 = 3.20595 lies above, so it is dropped. A gain in one of the three
    // frequencies is enough, as the other two are equal in the rows that are kept. The front
    // sample counts as warm-up by its elapsed time of 0: at 0.5 the rule does not apply, even with
    // 4 GHz against 3.
    const Row rows[] = {
        {"performance gain 3.20 over 3.18", {withClusters(0, 3.20, 2, 1), withClusters(1, 3.18, 2, 1)}, kept},
        {"no gain: 3.19 × 1.005 exceeds 3.20", {withClusters(0, 3.20, 2, 1), withClusters(1, 3.19, 2, 1)}, dropped},
        {"efficiency gain", {withClusters(0, 3, 2.2, 1), withClusters(1, 3, 2.0, 1)}, kept},
        {"GPU gain", {withClusters(0, 3, 2, 1.4), withClusters(1, 3, 2, 1.3)}, kept},
        {"a warm-up sample without GPU frequency cannot win on the GPU",
         {withClusters(0, 3, 2, std::nullopt), withClusters(1, 3, 2, std::nullopt)},
         dropped},
        {"the warm-up sample alone stays", {withClusters(0, 3.2, 2, 1)}, notApplicable},
        {"no warm-up sample at the front", {withClusters(0.5, 4, 2, 1), withClusters(1, 3, 2, 1)}, notApplicable},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(TestSession::decideWarmup(row.recording), row.decision) << row.what;
    }
}

TEST(TestSessionRules, ClusterAveragesCountOnlyClustersAboveTheFloor)
{
    // E0 at 0.1 GHz is left out, so the efficiency average is 2.0 and not 1.05. P0 and P1 differ
    // in core count so that the two ways of averaging differ: by cluster (3.0 + 4.0) / 2 = 3.5, by
    // core (2 × 3.0 + 6 × 4.0) / 8 = 3.75.
    const MetricSample sample{
        .cpuClusters = {Snapshots::cluster("E0", true, 0.1, 2), Snapshots::cluster("E1", true, 2.0, 2),
                        Snapshots::cluster("P0", false, 3.0, 2), Snapshots::cluster("P1", false, 4.0, 6)}};
    EXPECT_DOUBLE_EQ(TestSession::averageClusterFrequency(sample, true), 2.0);
    EXPECT_DOUBLE_EQ(TestSession::averageClusterFrequency(sample, false), 3.5) << "clusters, not cores";
    // No cluster to count gives 0 and not a division by zero.
    EXPECT_DOUBLE_EQ(TestSession::averageClusterFrequency(MetricSample{}, true), 0);
}

TEST(TestSessionRules, TheSummaryTakesItsDurationFromTheLastSampleElseFromTheClock)
{
    const QDateTime start = QDateTime::fromSecsSinceEpoch(1'700'000'000);
    // The clock says 95 seconds and the last sample 89.6, so the checks can tell which of them was
    // used.
    const QDateTime end = start.addSecs(95);
    std::vector<MetricSample> samples = {
        MetricSample{.elapsedSeconds = 1, .cpuUsagePercent = 50, .gpuUsagePercent = 90},
        MetricSample{.elapsedSeconds = 89.6, .cpuUsagePercent = 100, .gpuUsagePercent = 30}};
    const SessionSummary stopped = TestSession::makeSummary(samples, start, end, false, 600);
    EXPECT_EQ(stopped.startedAt, start);
    EXPECT_EQ(stopped.endedAt, end);
    EXPECT_DOUBLE_EQ(stopped.durationSeconds, 89.6);
    EXPECT_DOUBLE_EQ(stopped.displayDurationSeconds, 89.6);
    EXPECT_DOUBLE_EQ(stopped.peakCPUUsagePercent, 100);
    EXPECT_DOUBLE_EQ(stopped.averageCPUUsagePercent, 75);
    // The highest GPU value is in the first sample, so taking the last one would fail here.
    EXPECT_DOUBLE_EQ(stopped.peakGPUUsagePercent, 90);
    EXPECT_EQ(stopped.sampleCount, 2);

    // With the flag set, the displayed duration is the 600 seconds passed in, whatever the last
    // sample says.
    EXPECT_DOUBLE_EQ(TestSession::makeSummary(samples, start, end, true, 600).displayDurationSeconds, 600);

    // Without samples the duration is the end minus the start, 95 seconds, and the peaks are 0.
    const SessionSummary empty = TestSession::makeSummary({}, start, end, true, 600);
    EXPECT_DOUBLE_EQ(empty.durationSeconds, 95);
    EXPECT_EQ(empty.sampleCount, 0);
    EXPECT_EQ(empty.peakCPUUsagePercent, 0);
    // Without a start time the end stands in for it.
    EXPECT_EQ(TestSession::makeSummary({}, std::nullopt, end, false, 600).startedAt, end);
    EXPECT_EQ(TestSession::durationLabel(1200), QStringLiteral("1200s"));
}
