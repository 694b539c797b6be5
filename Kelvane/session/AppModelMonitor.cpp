// The one-second monitor loop: each tick reads the sensor worker's snapshot
// and the system monitor, then makes one MetricSample of what it read.

#include "session/AppModel.h"
#include "common/NumberFormat.h"
#include "Platform/Sysctl.h"

using telemox::SensorAccessState;

namespace {

constexpr auto kTickPeriod = std::chrono::seconds(1);

double seconds(const QDateTime& from, const QDateTime& to)
{
    return static_cast<double>(from.msecsTo(to)) / 1000.0;
}

}  // namespace

platform::Task AppModel::runMonitorLoop(platform::TaskContext task)
{
    while (!task.isCancelled()) {
        // A cancelled sleep still lets this one last tick run.
        co_await task.sleep(kTickPeriod);
        runMonitorTick();
    }
}

void AppModel::runMonitorTick()
{
    const QDateTime tickStart = now();
    MonitorLoop::TickReadings readings{
        .elapsedSeconds = sessionStartedAt_ ? seconds(*sessionStartedAt_, tickStart) : 0.0,
        .cpuWorkerCount = isRunning_ ? stressController_->runningCPUWorkers() : 0,
    };

    if (isRunning_ && sessionStartedAt_) {
        const qint64 elapsedWhole = static_cast<qint64>(seconds(*sessionStartedAt_, now()));
        publish(elapsedTestSeconds_, elapsedWhole, &AppModel::elapsedTestSecondsChanged);
        publish(remainingTestSeconds_, std::max<qint64>(testLengthSeconds_ - elapsedWhole, 0),
                &AppModel::remainingTestSecondsChanged);
    }

    readings.snapshot = sensorWorker_->snapshot();
    const SensorSnapshot& snapshot = readings.snapshot;

    if (snapshot.neUnitStates != neUnitStates_) {
        neUnitStates_ = snapshot.neUnitStates;
        emit neUnitStatesChanged();
    }
    updateNEInferenceRate();
    watchPrivilegedChannel(snapshot);

    readSystem(readings);
    MetricSample sample = MonitorLoop::sampleOf(readings);
    const bool records = isRecording_ && isRunning_ && recordingStartedAt_.has_value();
    if (records) {
        recordedSamples_.push_back(sample);
    }
    MonitorLoop::appendToWindow(samples_, std::move(sample));
    emit samplesChanged();

    trackSensorIssues(snapshot);

    if (!liveSystemDelta_) {
        if (const auto delta = MonitorLoop::liveSystemDelta(snapshot, readings.battery.systemPowerWatts)) {
            publish(liveSystemDelta_, delta, &AppModel::liveSystemDeltaChanged);
        }
    }
}

// Ends the daemon's automatic connection once privileged values arrive, and
// declares the channel unavailable when they stay away while access is ready.
void AppModel::watchPrivilegedChannel(const SensorSnapshot& snapshot)
{
    const bool privileged = MonitorLoop::hasPrivilegedValues(snapshot);
    if (privileged && isAutoConnectingDaemon_) {
        publish(isAutoConnectingDaemon_, false, &AppModel::isAutoConnectingDaemonChanged);
    }

    if (sensorAccessState_.kind() == SensorAccessState::Case::ready && watchdog_.tick(privileged)) {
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
    if (components > MonitorLoop::componentFallbackFloor) {
        systemMonitor_.setLastComponentFallback(components);
    }
    readings.battery = systemMonitor_.batteryStatus();
    readings.gpu = systemMonitor_.gpuSnapshot();
    if (services_.platform.processInfo != nullptr) {
        readings.processThermalState = services_.platform.processInfo->thermalState();
    }

    readings.timestamp = now();
    readings.cpuUsagePercent = systemMonitor_.cpuUsagePercent();
    if (services_.platform.sysctl != nullptr) {
        if (const auto swap = platform::sysctlSwapUsage(*services_.platform.sysctl)) {
            readings.swapUsedBytes = swap->used;
        }
    }
    readings.pressureLevel = systemMonitor_.memoryPressureLevel();
}

void AppModel::updateNEInferenceRate()
{
    const std::optional<std::uint64_t> count = stressController_->neCompletedInferences();
    if (!count) {
        publish(neInferencesPerSecond_, std::optional<double>(), &AppModel::neInferencesPerSecondChanged);
        lastNEInferenceCount_.reset();
        lastNEInferenceTime_.reset();
        return;
    }
    const QDateTime readAt = now();
    if (lastNEInferenceCount_ && lastNEInferenceTime_ && *count >= *lastNEInferenceCount_) {
        const double interval = seconds(*lastNEInferenceTime_, readAt);
        if (interval > 0) {
            const double rate = static_cast<double>(*count - *lastNEInferenceCount_) / interval;
            publish(neInferencesPerSecond_, std::optional<double>(rate), &AppModel::neInferencesPerSecondChanged);
        }
    }
    lastNEInferenceCount_ = count;
    lastNEInferenceTime_ = readAt;
}

void AppModel::trackSensorIssues(const SensorSnapshot& snapshot)
{
    if (auto missing = sensorIssueTracker_.track(snapshot, gpuTemperatureOptional_)) {
        publish(sensorIssues_, *missing, &AppModel::sensorIssuesChanged);
        if (!missing->isEmpty()) {
            log(QStringLiteral("Sensors: never received ") + missing->join(QStringLiteral(", ")));
        }
    }
}
