// The one-second monitor loop: each tick reads the sensor worker's snapshot
// and the system monitor, then makes one MetricSample of what it read.

#include "session/AppModel.h"
#include "common/NumberFormat.h"
#include "Platform/Sysctl.h"

using telemox::SensorAccessState;

namespace {

// The pause between ticks, not a fixed rate: the loop sleeps again only after a tick has returned,
// so the time a tick takes adds to the period.
constexpr auto kTickPeriod = std::chrono::seconds(1);

// Signed and with millisecond resolution: 1500 ms gives 1.5, and a `to` that lies before `from`
// gives a negative number, which callers have to handle themselves.
double seconds(const QDateTime& from, const QDateTime& to)
{
    return static_cast<double>(from.msecsTo(to)) / 1000.0;
}

}  // namespace

// Sleeps before it reads, so the first sample comes about one second after the start. The
// coroutine works on the model through `this`, so the model must stay alive until the task has
// ended.
platform::Task AppModel::runMonitorLoop(platform::TaskContext task)
{
    while (!task.isCancelled()) {
        // A cancelled sleep still lets this one last tick run.
        co_await task.sleep(kTickPeriod);
        runMonitorTick();
    }
}

// One pass from readings to published values. The snapshot is taken once and handed to every step
// that needs sensor values, so the sample, the watchdog and the issue tracker all judge the same
// data. readSystem() must run before the sample is made, and the live delta at the end needs the
// battery reading it fills in.
void AppModel::runMonitorTick()
{
    const QDateTime tickStart = now();
    MonitorLoop::TickReadings readings{
        .elapsedSeconds = sessionStartedAt_ ? seconds(*sessionStartedAt_, tickStart) : 0.0,
        .cpuWorkerCount = tests_.isRunning() ? stressController_->runningCPUWorkers() : 0,
    };

    // A plain run counts as running while its engines still load, but has no start time until they
    // run, so the clock stays untouched until then. With a length of 60 and 12.9 s gone, this
    // shows 12 elapsed and 48 remaining. At 61 s the remainder is held at 0 instead of going to
    // -1.
    if (tests_.isRunning() && sessionStartedAt_) {
        const qint64 elapsedWhole = static_cast<qint64>(seconds(*sessionStartedAt_, now()));
        tests_.setElapsedTestSeconds(elapsedWhole);
        tests_.setRemainingTestSeconds(std::max<qint64>(testLengthSeconds_ - elapsedWhole, 0));
    }

    readings.snapshot = sensorWorker_->snapshot();
    const SensorSnapshot& snapshot = readings.snapshot;

    telemetry_.setNEUnitStates(snapshot.neUnitStates);
    updateNEInferenceRate();
    watchPrivilegedChannel(snapshot);

    readSystem(readings);
    MetricSample sample = MonitorLoop::sampleOf(readings);
    // While a recorded session prepares, the recording flag is already set but the test is not yet
    // running, so warm-up ticks reach the telemetry and not the report.
    const bool records = isRecording_ && tests_.isRunning() && recordingStartedAt_.has_value();
    if (records) {
        // Must copy here, because the telemetry call below moves the sample away.
        recordedSamples_.push_back(sample);
    }
    telemetry_.appendSample(std::move(sample));

    trackSensorIssues(snapshot);

    // Computed until a value is found and then kept. beginRecording() clears it, so a recording
    // gets a delta of its own.
    if (!telemetry_.liveSystemDelta()) {
        if (const auto delta = MonitorLoop::liveSystemDelta(snapshot, readings.battery.systemPowerWatts)) {
            telemetry_.setLiveSystemDelta(delta);
        }
    }
}

// Ends the daemon's automatic connection once privileged values arrive, and
// declares the channel unavailable when they stay away while access is ready.
void AppModel::watchPrivilegedChannel(const SensorSnapshot& snapshot)
{
    const bool privileged = MonitorLoop::hasPrivilegedValues(snapshot);
    if (privileged && access_.isAutoConnectingDaemon()) {
        access_.setAutoConnectingDaemon(false);
    }

    // The order of the two conditions matters: the watchdog is ticked only while access is ready,
    // so ticks in other states do not count towards its limit.
    if (access_.sensorAccessState().kind() == SensorAccessState::Case::ready && watchdog_.tick(privileged)) {
        const bool collectorRunning = sensorAccessManager_->collectorShellPID().has_value();
        const auto outputFile = sensorAccessManager_->collectorOutputFile();
        log(QStringLiteral("Monitor: ") + NumberFormat::integer(PrivilegedChannelWatchdog::limit) +
            QStringLiteral(" empty ticks — transitioning to .unavailable (collector.running=") +
            (collectorRunning ? QStringLiteral("true") : QStringLiteral("false")) + QStringLiteral(", file=") +
            (outputFile ? QString::fromStdString(outputFile->string()) : QStringLiteral("nil")) + QStringLiteral(")"));
        // Written directly: neither the polling nor the status text changes here.
        publishSensorAccessState(SensorAccessState::unavailable("Privileged sensors stopped responding."));
    }
}

// The system monitor's readings of this tick, in the order the monitor needs
// them: the battery reading falls back on the component power it was given.
void AppModel::readSystem(MonitorLoop::TickReadings& readings)
{
    readings.loads = systemMonitor_.loadAverages();
    readings.memory = systemMonitor_.memoryUsageGB();

    const double components = MonitorLoop::componentPower(readings.snapshot);
    // At or below the floor the monitor keeps the fallback it was given earlier, so a tick without
    // usable component power does not overwrite a good value.
    if (components > MonitorLoop::componentFallbackFloor) {
        systemMonitor_.setLastComponentFallback(components);
    }
    readings.battery = systemMonitor_.batteryStatus();
    readings.gpu = systemMonitor_.gpuSnapshot();
    // Process information and sysctl are optional services. Without them the reading keeps its
    // default and the tick goes on.
    if (services_.platform.processInfo != nullptr) {
        readings.processThermalState = services_.platform.processInfo->thermalState();
    }

    // Taken after the battery and GPU readings, so it can be slightly later than the tick start
    // from which the elapsed seconds were computed.
    readings.timestamp = now();
    readings.cpuUsagePercent = systemMonitor_.cpuUsagePercent();
    if (services_.platform.sysctl != nullptr) {
        if (const auto swap = platform::sysctlSwapUsage(*services_.platform.sysctl)) {
            readings.swapUsedBytes = swap->used;
        }
    }
    readings.pressureLevel = systemMonitor_.memoryPressureLevel();
}

// Turns the engine's running total into a rate by comparing it with the previous tick. A total of
// 1000 followed by 1030 after 1.5 s gives 20 per second.
void AppModel::updateNEInferenceRate()
{
    const std::optional<std::uint64_t> count = stressController_->neCompletedInferences();
    // No engine means no rate. The baseline goes too, so that a later engine is not measured
    // across the gap.
    if (!count) {
        telemetry_.setNEInferencesPerSecond(std::nullopt);
        lastNEInferenceCount_.reset();
        lastNEInferenceTime_.reset();
        return;
    }
    const QDateTime readAt = now();
    // The first reading has nothing to compare with, and a total that fell belongs to a new count.
    // The unsigned subtraction below would wrap on a fall, so such a tick only sets a new baseline
    // and leaves the shown rate as it was.
    if (lastNEInferenceCount_ && lastNEInferenceTime_ && *count >= *lastNEInferenceCount_) {
        const double interval = seconds(*lastNEInferenceTime_, readAt);
        if (interval > 0) {
            const double rate = static_cast<double>(*count - *lastNEInferenceCount_) / interval;
            telemetry_.setNEInferencesPerSecond(rate);
        }
    }
    lastNEInferenceCount_ = count;
    lastNEInferenceTime_ = readAt;
}

void AppModel::trackSensorIssues(const SensorSnapshot& snapshot)
{
    // The tracker returns a value only when there is something to publish. An empty list is
    // published as well, which clears issues shown before, but it is not logged.
    if (auto missing = sensorIssueTracker_.track(snapshot, gpuTemperatureOptional_)) {
        telemetry_.setSensorIssues(*missing);
        if (!missing->isEmpty()) {
            log(QStringLiteral("Sensors: never received ") + missing->join(QStringLiteral(", ")));
        }
    }
}
