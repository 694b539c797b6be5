// The one-second monitor loop: its rules alone, and as the model runs them
// on fakes and virtual time.

#include <gtest/gtest.h>

#include <QTimeZone>

#include <functional>

#include "AppModelRig.h"
#include "session/MonitorLoop.h"
#include "QStringPrinter.h"

using telemox::SensorAccessState;

using namespace std::chrono_literals;

namespace {

// Checks the monitor loop at two levels. The plain tests call MonitorLoop's static rules, the
// watchdog and the sensor issue tracker directly with hand-made readings, while the fixture tests
// drive a whole AppModel built on a rig of fakes. There a test changes a fake, moves the scheduler
// on so that ticks read the change, and then looks at the model's telemetry, access state or log
// lines. Monitoring already runs when a fixture test's body starts and tick counts add up within a
// test, so the order of changes and ticks matters.
class MonitorLoopTest : public ::testing::Test {
protected:
    MonitorLoopTest()
    {
        rig.make();
        model().startMonitoring();
    }

    AppModel& model() { return *rig.model; }
    void ticks(int count) { rig.scheduler.advance(std::chrono::seconds(count)); }

    AppModelRig rig;
};

SensorSnapshot empty()
{
    return SensorSnapshot{};
}

}  // namespace

// The limit is inclusive: a core with a down ratio of 0.95 does not count, one at 0.9499 does.
// When no core is left there is no average at all, rather than 0.
TEST(MonitorLoopRules, TheCPUAverageLeavesOutCoresThatAreMostlyDown)
{
    using Snapshots::cluster;
    struct Row {
        const char* what;
        std::vector<CPUClusterSample> clusters;
        std::optional<double> average;
    };
    // The last row tells two kinds of mean apart: one core at 1.0 GHz and three at 4.0 give (1 +
    // 12) / 4 = 3.25, while a mean of the two clusters would be 2.5.
    const std::vector<Row> rows = {
        {"no clusters", {}, std::nullopt},
        {"down ratio just below the limit", {cluster("E", true, 2.0, 1, 0, 0.9499)}, 2.0},
        {"down ratio exactly 0.95 is left out",
         {cluster("E", true, 2.0, 1, 0, 0.95), cluster("P", false, 3.0, 2, 1, 0.2)},
         3.0},
        {"every core down", {cluster("E", true, 2.0, 2, 0, 0.95), cluster("P", false, 3.0, 2, 2, 1.0)}, std::nullopt},
        {"mean over cores, not clusters", {cluster("E", true, 1.0, 1), cluster("P", false, 4.0, 3, 1)}, 3.25},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(MonitorLoop::averageCPUFrequency(row.clusters), row.average) << row.what;
    }
}

// Both comparisons are strict. The components must add up to more than 0.5 W, and the system power
// must exceed their sum by more than 0.5 W; with either side missing there is no delta.
TEST(MonitorLoopRules, LiveSystemDeltaAndFallbackNeedMoreThanTheirFloors)
{
    SensorSnapshot snapshot;
    snapshot.cpuPowerWatts = 0.25;
    snapshot.gpuPowerWatts = 0.15;
    snapshot.nePowerWatts = 0.1;  // components exactly 0.5 W
    EXPECT_FALSE(MonitorLoop::liveSystemDelta(snapshot, 5.0));
    snapshot.cpuPowerWatts = 1.0;  // 1.25 W
    EXPECT_FALSE(MonitorLoop::liveSystemDelta(snapshot, 1.75)) << "a difference of exactly 0.5 W";
    EXPECT_DOUBLE_EQ(MonitorLoop::liveSystemDelta(snapshot, 3.0).value_or(0), 1.75);
    EXPECT_FALSE(MonitorLoop::liveSystemDelta(snapshot, std::nullopt));
    snapshot.nePowerWatts.reset();
    EXPECT_FALSE(MonitorLoop::liveSystemDelta(snapshot, 3.0)) << "all three components are needed";
    // The plain sum is laxer than the delta: the component that was reset counts as 0, so 1.0 +
    // 0.15 is still reported.
    EXPECT_DOUBLE_EQ(MonitorLoop::componentPower(snapshot), 1.15);
}

// A pressure text that the rule does not know, such as Odd here, is treated like a missing one, so
// the process's fair state decides and gives Reduced.
TEST(MonitorLoopRules, ThermalStateComesFromThePressureElseFromTheProcess)
{
    using platform::ThermalState;
    EXPECT_EQ(MonitorLoop::thermalStateText(QStringLiteral("Heavy"), ThermalState::nominal), "Throttling");
    EXPECT_EQ(MonitorLoop::thermalStateText(QStringLiteral("Odd"), ThermalState::fair), "Reduced");
    EXPECT_EQ(MonitorLoop::thermalStateText(std::nullopt, ThermalState::critical), "Critical");
}

namespace {

// A tick that read every source, each value different from the others:
// the snapshot of a loaded machine (E cores at 2.0 GHz, P cores at 3.5).
MonitorLoop::TickReadings everyReading()
{
    SensorSnapshot snapshot = Snapshots::loaded(3.5, 2.0, 1.3);
    snapshot.thermalPressure = QStringLiteral("Moderate");
    // The pressure says Moderate while the process says critical, so a sample that took the wrong
    // source would show Critical instead of Reduced. The swap is 3 * 2^29 bytes, which has to come
    // out as exactly 1.5.
    return MonitorLoop::TickReadings{
        .timestamp = QDateTime::fromSecsSinceEpoch(1'767'225'600, QTimeZone::utc()),
        .elapsedSeconds = 42.5,
        .cpuWorkerCount = 7,
        .cpuUsagePercent = 97.5,
        .loads = {.oneMinute = 6.1, .fiveMinutes = 5.2, .fifteenMinutes = 4.3},
        .memory = {.usedGB = 11.5, .freeGB = 4.5},
        .swapUsedBytes = std::uint64_t(3) << 29,  // 1.5 GiB
        .pressureLevel = QStringLiteral("Warning"),
        .battery = {.percent = 64, .isOnAC = false, .systemPowerWatts = 38.5},
        .gpu = {.deviceUsagePercent = 88, .rendererUsagePercent = 77, .tilerUsagePercent = 66},
        .processThermalState = platform::ThermalState::critical,
        .snapshot = snapshot,
    };
}

}  // namespace

TEST(MonitorLoopRules, TheSampleCarriesEachReadingInItsField)
{
    const MonitorLoop::TickReadings readings = everyReading();
    const MetricSample sample = MonitorLoop::sampleOf(readings);
    EXPECT_EQ(sample.timestamp, readings.timestamp);
    EXPECT_EQ(sample.elapsedSeconds, 42.5);
    EXPECT_EQ(sample.cpuWorkerCount, 7);
    EXPECT_EQ(sample.cpuUsagePercent, 97.5);
    EXPECT_EQ((std::vector{sample.cpuLoad1m, sample.cpuLoad5m, sample.cpuLoad15m}), (std::vector{6.1, 5.2, 4.3}));
    EXPECT_EQ((std::vector{sample.memoryUsedGB, sample.memoryFreeGB, sample.swapUsedGB}),
              (std::vector{11.5, 4.5, 1.5}));
    EXPECT_EQ(sample.pressureLevel, QStringLiteral("Warning"));
    EXPECT_EQ(sample.thermalState, QStringLiteral("Reduced")) << "the pressure before the process's state";
    EXPECT_EQ(sample.thermalHint, QStringLiteral("Thermal load is increasing"));
    EXPECT_EQ(sample.batteryPercent, 64);
    EXPECT_EQ(sample.isCharging, false);
    EXPECT_EQ(sample.systemPowerWatts, 38.5);
    EXPECT_EQ((std::vector{sample.gpuUsagePercent, sample.gpuRendererPercent, sample.gpuTilerPercent}),
              (std::vector<double>{88, 77, 66}));
    EXPECT_EQ(sample.averageCPUFrequencyGHz, 2.75);
    EXPECT_EQ(sample.averageGPUFrequencyGHz, 1.3);
    EXPECT_EQ(sample.gpuFrequencyGHz, 1.3);
    EXPECT_EQ((std::vector{sample.cpuPowerWatts, sample.gpuPowerWatts, sample.nePowerWatts}),
              (std::vector<std::optional<double>>{20, 9.5, 2.5}));
    ASSERT_EQ(sample.cpuClusters.size(), 2u);
    EXPECT_EQ(sample.cpuClusters[1].id, readings.snapshot.clusters[1].id) << "the snapshot's clusters themselves";
    EXPECT_EQ((std::vector{sample.temperatures.eCoreAvg, sample.temperatures.pCoreAvg, sample.temperatures.gpuAvg,
                           sample.temperatures.packageTemp}),
              (std::vector<std::optional<double>>{60, 80, 70, 85}));
}

TEST(MonitorLoopRules, TheSampleTakesItsThermalStateFromThePressureElseFromTheProcess)
{
    using platform::ThermalState;
    // In the first row the two sources disagree, so the pressure must win. The other three leave
    // the decision to the process, because the pressure is absent or not a known text.
    const struct {
        std::optional<QString> pressure;
        ThermalState process;
        const char* state;
        const char* hint;
    } rows[] = {
        {QStringLiteral("Heavy"), ThermalState::nominal, "Throttling", "Performance is being reduced by heat"},
        {std::nullopt, ThermalState::critical, "Critical", "Severe thermal reduction detected"},
        {QStringLiteral("Odd"), ThermalState::fair, "Reduced", "Thermal load is increasing"},
        {std::nullopt, ThermalState::nominal, "Stable", "No thermal throttling detected"},
    };
    for (const auto& row : rows) {
        MonitorLoop::TickReadings readings = everyReading();
        readings.snapshot.thermalPressure = row.pressure;
        readings.processThermalState = row.process;
        const MetricSample sample = MonitorLoop::sampleOf(readings);
        EXPECT_EQ(sample.thermalState, QString::fromLatin1(row.state)) << row.pressure.value_or("none").toStdString();
        EXPECT_EQ(sample.thermalHint, QString::fromLatin1(row.hint)) << row.state;
    }
}

// An unread swap or GPU usage becomes 0, which looks the same as a real 0, while the average CPU
// frequency stays empty when no core counts.
TEST(MonitorLoopRules, TheSampleFillsWhatATickCouldNotRead)
{
    using Snapshots::cluster;
    using Readings = MonitorLoop::TickReadings;
    const struct {
        const char* what;
        std::function<void(Readings&)> change;
        double swapUsedGB;
        std::vector<double> gpuUsage;  // device, renderer, tiler
        std::optional<double> averageCPUFrequency;
    } rows[] = {
        {"every reading", [](Readings&) {}, 1.5, {88, 77, 66}, 2.75},
        {"no swap reading", [](Readings& r) { r.swapUsedBytes.reset(); }, 0, {88, 77, 66}, 2.75},
        {"no GPU usage", [](Readings& r) { r.gpu = {}; }, 1.5, {0, 0, 0}, 2.75},
        {"a core mostly down is left out of the mean",
         [](Readings& r) {
             // At 0.96 the E core is over the limit, so the P core's 3 GHz is the whole mean; with
             // both cores counted it would be 2.
             r.snapshot.clusters = {cluster("E", true, 1, 1, 0, 0.96), cluster("P", false, 3, 1, 1)};
         },
         1.5,
         {88, 77, 66},
         3.0},
        {"no clusters", [](Readings& r) { r.snapshot.clusters.clear(); }, 1.5, {88, 77, 66}, std::nullopt},
    };
    for (const auto& row : rows) {
        Readings readings = everyReading();
        row.change(readings);
        const MetricSample sample = MonitorLoop::sampleOf(readings);
        EXPECT_EQ(sample.swapUsedGB, row.swapUsedGB) << row.what;
        EXPECT_EQ((std::vector{sample.gpuUsagePercent, sample.gpuRendererPercent, sample.gpuTilerPercent}),
                  row.gpuUsage)
            << row.what;
        EXPECT_EQ(sample.averageCPUFrequencyGHz, row.averageCPUFrequency) << row.what;
    }
}

// Reaching the limit sets the count back to 0 in the same call, so the caller needs no reset of
// its own.
TEST(PrivilegedChannelWatchdogRules, FiresAtTheFifteenthEmptyTickAndStartsAgain)
{
    PrivilegedChannelWatchdog watchdog;
    for (int tick = 1; tick <= 14; ++tick) {
        EXPECT_FALSE(watchdog.tick(false)) << tick;
    }
    EXPECT_TRUE(watchdog.tick(false));
    EXPECT_EQ(watchdog.count(), 0);
    EXPECT_FALSE(watchdog.tick(false)) << "a channel that came back gets its full 15 ticks";
}

// Walks through 14 empty ticks, one with values, 14 empty ones again and then the fifteenth. Of
// these 30 ticks 29 are empty, so the state would change much earlier if the values did not
// restart the count.
TEST_F(MonitorLoopTest, FifteenEmptyTicksInReadyMakeTheChannelUnavailableWithOneLine)
{
    rig.access->shellPID = 4321;
    rig.access->outputFile = std::filesystem::path("/tmp/kelvane-pm-1.plist");
    model().applySensorAccessState(SensorAccessState::ready());
    ticks(14);
    EXPECT_EQ(model().access().sensorAccessState(), SensorAccessState::ready());

    rig.worker->setSnapshot(Snapshots::loaded());  // one tick with values restarts the count
    ticks(1);
    rig.worker->setSnapshot(empty());
    ticks(14);
    EXPECT_EQ(model().access().sensorAccessState(), SensorAccessState::ready());
    EXPECT_EQ(AppModelTestAccess::emptyPrivilegedSampleCount(model()), 14);
    ticks(1);
    EXPECT_EQ(model().access().sensorAccessState(),
              SensorAccessState::unavailable("Privileged sensors stopped responding."));
    const QStringList lines = rig.linesStartingWith(QStringLiteral("Monitor: 15 empty ticks"));
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines[0], QStringLiteral("Monitor: 15 empty ticks — transitioning to .unavailable "
                                       "(collector.running=true, file=/tmp/kelvane-pm-1.plist)"));
    EXPECT_EQ(model().tests().statusMessage(), QStringLiteral("Ready for a new stress session."));

    // Back to ready: a single empty tick does not undo it.
    model().applySensorAccessState(SensorAccessState::ready());
    // The count went back to 0 when the watchdog fired, so this is the first tick of a new 15.
    ticks(1);
    EXPECT_EQ(model().access().sensorAccessState(), SensorAccessState::ready());
}

// Forty ticks exceed both the watchdog's limit of 15 and the 30 samples that decide the sensor
// issues. Neither takes effect, because the state stays standby and no tick has a sample to count.
TEST_F(MonitorLoopTest, OutsideReadyTheWatchdogNeitherCountsNorFires)
{
    ticks(40);
    EXPECT_EQ(model().access().sensorAccessState(), SensorAccessState::standby());
    EXPECT_EQ(AppModelTestAccess::emptyPrivilegedSampleCount(model()), 0);
    EXPECT_TRUE(model().telemetry().sensorIssues().isEmpty()) << "no tick carried a powermetrics sample";
    const MetricSample latest = *model().telemetry().latestSample();
    EXPECT_FALSE(latest.cpuPowerWatts);
    EXPECT_FALSE(latest.averageCPUFrequencyGHz);
    EXPECT_EQ(latest.cpuWorkerCount, 0);
    EXPECT_EQ(latest.elapsedSeconds, 0);
    EXPECT_FALSE(model().hasPrivilegedTelemetry());
}

// The window counts ticks with a sample, not time: the decision comes at tick 40 here, after 10
// without a sample and 30 with one. Complete samples that arrive later do not take the issues
// back.
TEST_F(MonitorLoopTest, SensorIssuesAreDecidedOnceAtTheThirtiethTickWithASample)
{
    SensorSnapshot partial;
    partial.cpuPowerWatts = 3;
    partial.temperatures.pCoreAvg = 55;
    partial.rawDict = QVariantMap{};
    ticks(10);  // ticks without a sample do not count
    rig.worker->setSnapshot(partial);
    ticks(29);
    EXPECT_TRUE(model().telemetry().sensorIssues().isEmpty());
    ticks(1);
    EXPECT_EQ(model().telemetry().sensorIssues(),
              QStringList({"GPU power", "CPU frequencies", "GPU temperature", "package temperature"}));
    EXPECT_EQ(
        rig.linesStartingWith(QStringLiteral("Sensors: never received ")),
        QStringList({"Sensors: never received GPU power, CPU frequencies, GPU temperature, package temperature"}));
    rig.worker->setSnapshot(Snapshots::loaded());
    ticks(40);
    EXPECT_EQ(model().telemetry().sensorIssues().size(), 4) << "decided once per process";
}

// The flag makes a missing GPU temperature acceptable. The outcome is then an empty list, which is
// still a decision and differs from having no value.
TEST(SensorIssueTrackerRules, AnOptionalGPUTemperatureIsNotAnIssue)
{
    SensorSnapshot snapshot = Snapshots::loaded();
    snapshot.temperatures.gpuAvg.reset();
    for (const bool optional : {true, false}) {
        SensorIssueTracker tracker;
        std::optional<QStringList> decided;
        for (int tick = 0; tick < 30; ++tick) {
            // Each call overwrites the result, so what is checked below is the answer of the
            // thirtieth call.
            decided = tracker.track(snapshot, optional);
        }
        ASSERT_TRUE(decided);
        EXPECT_EQ(*decided, optional ? QStringList() : QStringList({"GPU temperature"}));
    }
}

// The history holds 600 samples, ten minutes at one tick a second. The second-oldest timestamp is
// noted first, because one more tick has to bring it to the front.
TEST_F(MonitorLoopTest, A601stTickDropsTheOldestSample)
{
    ticks(600);
    ASSERT_EQ(model().telemetry().samples().size(), 600u);
    const QDateTime second = model().telemetry().samples()[1].timestamp;
    ticks(1);
    EXPECT_EQ(model().telemetry().samples().size(), 600u);
    EXPECT_EQ(model().telemetry().samples().front().timestamp, second);
}

TEST_F(MonitorLoopTest, ATickBuildsItsSampleFromTheMonitorAndTheSnapshot)
{
    SensorSnapshot snapshot = Snapshots::loaded();
    snapshot.thermalPressure = QStringLiteral("Moderate");
    // This takes one E core out of the mean: the other three at 2.4 GHz and four P cores at 3.2
    // give 20 / 7, about 2.86 GHz.
    snapshot.clusters[0].cores[0].downRatio = 0.95;
    rig.worker->setSnapshot(snapshot);
    rig.host.setLoadAverages({2.5, 2.0, 1.5});
    ticks(1);

    const MetricSample sample = *model().telemetry().latestSample();
    EXPECT_EQ(sample.thermalState, QStringLiteral("Reduced"));
    EXPECT_EQ(sample.thermalHint, SystemMonitor::thermalMessage(QStringLiteral("Reduced")));
    EXPECT_DOUBLE_EQ(sample.cpuLoad1m, 2.5);
    EXPECT_DOUBLE_EQ(sample.averageCPUFrequencyGHz.value_or(0), (3 * 2.4 + 4 * 3.2) / 7);
    EXPECT_EQ(sample.averageGPUFrequencyGHz, snapshot.gpuFrequencyGHz);
    EXPECT_EQ(sample.gpuFrequencyGHz, snapshot.gpuFrequencyGHz);
    EXPECT_EQ(sample.cpuPowerWatts, 20);
    EXPECT_EQ(sample.cpuClusters.size(), 2u);
    EXPECT_EQ(sample.temperatures.packageTemp, 85);
    EXPECT_EQ(sample.gpuUsagePercent, 0) << "a missing GPU utilisation reads 0";
    EXPECT_EQ(model().telemetry().neUnitStates(), QList<bool>({true, true}));
    // The tick also hands the system monitor the sum of the components, 20 + 9.5 + 2.5 = 32 W.
    EXPECT_DOUBLE_EQ(AppModelTestAccess::systemMonitor(model()).lastComponentFallback().value_or(0), 32);
    EXPECT_TRUE(model().hasPrivilegedTelemetry());
}

// The rate is the growth of the count between two ticks, so it needs two counts: 160 - 100 in one
// second gives 60. A count that falls sets a new baseline and leaves the last rate standing, and a
// count that disappears clears the rate.
TEST_F(MonitorLoopTest, TheInferenceRateFollowsTheNeuralEngineCount)
{
    ticks(1);
    EXPECT_FALSE(model().telemetry().neInferencesPerSecond());
    rig.load->inferences = 100;
    ticks(1);
    EXPECT_FALSE(model().telemetry().neInferencesPerSecond()) << "a first count only sets the baseline";
    rig.load->inferences = 160;
    ticks(1);
    EXPECT_DOUBLE_EQ(model().telemetry().neInferencesPerSecond().value_or(0), 60);
    rig.load->inferences = 10;  // a new engine
    ticks(1);
    EXPECT_DOUBLE_EQ(model().telemetry().neInferencesPerSecond().value_or(0), 60);
    rig.load->inferences = 40;
    ticks(1);
    EXPECT_DOUBLE_EQ(model().telemetry().neInferencesPerSecond().value_or(0), 30);
    rig.load->inferences.reset();
    ticks(1);
    EXPECT_FALSE(model().telemetry().neInferencesPerSecond());
}

// Connecting alone does not end the wait. The state becomes ready first, and the wait goes on
// until a tick reads values, for which clusters without any power reading are enough.
TEST_F(MonitorLoopTest, TheAutoConnectWaitEndsAtTheFirstPrivilegedValues)
{
    // The fixture's own model is already monitoring, and here the daemon has to be enabled before
    // monitoring starts, so this test builds a second rig.
    AppModelRig local;
    AppModel& model = local.make();
    local.access->daemonEnabled = true;
    model.startMonitoring();
    EXPECT_TRUE(model.access().isAutoConnectingDaemon());
    local.scheduler.runPending();
    ASSERT_EQ(local.access->pending.size(), 1u);
    local.access->answerOldest(SensorAccessState::ready());
    local.scheduler.runPending();
    EXPECT_EQ(model.access().sensorAccessState(), SensorAccessState::ready());
    EXPECT_TRUE(model.access().isAutoConnectingDaemon()) << "ready keeps the wait until values arrive";

    SensorSnapshot clustersOnly;
    clustersOnly.clusters = {Snapshots::cluster("E-Cluster", true, 1.0, 2)};
    local.worker->setSnapshot(clustersOnly);
    local.scheduler.advance(1s);
    EXPECT_FALSE(model.access().isAutoConnectingDaemon());
}

// The delta is the measured system power less the components, kept from the first tick that yields
// one. Starting a recording clears it, so that the next tick measures afresh.
TEST_F(MonitorLoopTest, TheLiveDeltaIsCapturedOnceAndAgainAfterARecordingStarts)
{
    namespace pb = plistbuild;
    rig.power.add(pb::dictionary({{"Power Source State", pb::text("Battery Power")},
                                  {"Current Capacity", pb::integer(80)},
                                  {"Max Capacity", pb::integer(100)}}));
    const auto battery = rig.registry.addService("AppleSmartBattery");
    // The current is negative while the battery discharges: 4000 mA at 12000 mV is 48 W, and 48 -
    // 32 = 16 is the delta.
    rig.registry.setProperty(battery, "InstantAmperage", pb::integer(-4000));
    rig.registry.setProperty(battery, "Voltage", pb::integer(12000));  // 48 W
    rig.worker->setSnapshot(Snapshots::loaded());                      // 32 W of components
    ticks(1);
    EXPECT_DOUBLE_EQ(model().telemetry().liveSystemDelta().value_or(0), 16);
    rig.registry.setProperty(battery, "Voltage", pb::integer(15000));  // 60 W
    ticks(1);
    EXPECT_DOUBLE_EQ(model().telemetry().liveSystemDelta().value_or(0), 16) << "kept until a recording starts";

    rig.setNeuralEngineUnitOn(true);
    model().startTest();
    // Half a second lets the test start but ends before the next monitor tick, so the cleared
    // delta can be seen. The other half reaches that tick, which captures 60 - 32 = 28 W.
    rig.scheduler.advance(500ms);
    ASSERT_TRUE(model().tests().isRunning());
    EXPECT_FALSE(model().telemetry().liveSystemDelta());
    rig.scheduler.advance(500ms);
    EXPECT_DOUBLE_EQ(model().telemetry().liveSystemDelta().value_or(0), 28);
    EXPECT_DOUBLE_EQ(model().telemetry().latestSample()->batteryPercent.value_or(0), 80);
}
