// The one-second monitor loop: one MetricSample per tick from the system
// monitor and the sensor worker's snapshot.

#include "session/AppModel.h"
#include "common/NumberFormat.h"
#include "Platform/Sysctl.h"

using telemox::SensorAccessState;

namespace {

constexpr auto kTickPeriod = std::chrono::seconds(1);
constexpr double kBytesPerGB = 1024.0 * 1024.0 * 1024.0;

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
    const double elapsed = sessionStartedAt_ ? seconds(*sessionStartedAt_, tickStart) : 0.0;
    const int workerCount = tests_.isRunning() ? stressController_->runningCPUWorkers() : 0;

    if (tests_.isRunning() && sessionStartedAt_) {
        const qint64 elapsedWhole = static_cast<qint64>(seconds(*sessionStartedAt_, now()));
        tests_.setElapsedTestSeconds(elapsedWhole);
        tests_.setRemainingTestSeconds(std::max<qint64>(testLengthSeconds_ - elapsedWhole, 0));
    }

    const SensorSnapshot snapshot = sensorWorker_->snapshot();

    telemetry_.setNEUnitStates(snapshot.neUnitStates);
    updateNEInferenceRate();

    const bool privileged = MonitorLoop::hasPrivilegedValues(snapshot);
    if (privileged && access_.isAutoConnectingDaemon()) {
        access_.setAutoConnectingDaemon(false);
    }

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

    const SystemMonitor::LoadAverages loads = systemMonitor_.loadAverages();
    const SystemMonitor::MemoryUsage memory = systemMonitor_.memoryUsageGB();

    const double components = MonitorLoop::componentPower(snapshot);
    if (components > MonitorLoop::componentFallbackFloor) {
        systemMonitor_.setLastComponentFallback(components);
    }
    const SystemMonitor::BatteryStatus battery = systemMonitor_.batteryStatus();
    const SystemMonitor::GPUSnapshot gpu = systemMonitor_.gpuSnapshot();

    const platform::ThermalState processThermal = services_.platform.processInfo != nullptr
                                                      ? services_.platform.processInfo->thermalState()
                                                      : platform::ThermalState::nominal;
    const QString thermalState = MonitorLoop::thermalStateText(snapshot.thermalPressure, processThermal);
    const std::optional<double> averageCPUFrequency = MonitorLoop::averageCPUFrequency(snapshot.clusters);

    const QDateTime timestamp = now();
    const double cpuUsage = systemMonitor_.cpuUsagePercent();

    double swapUsedGB = 0;
    if (services_.platform.sysctl != nullptr) {
        if (const auto swap = platform::sysctlSwapUsage(*services_.platform.sysctl)) {
            swapUsedGB = static_cast<double>(swap->used) / kBytesPerGB;
        }
    }
    const QString pressure = systemMonitor_.memoryPressureLevel();
    const QString thermalHint = SystemMonitor::thermalMessage(thermalState);

    MetricSample sample{
        .timestamp = timestamp,
        .elapsedSeconds = elapsed,
        .cpuUsagePercent = cpuUsage,
        .cpuLoad1m = loads.oneMinute,
        .cpuLoad5m = loads.fiveMinutes,
        .cpuLoad15m = loads.fifteenMinutes,
        .memoryUsedGB = memory.usedGB,
        .memoryFreeGB = memory.freeGB,
        .swapUsedGB = swapUsedGB,
        .pressureLevel = pressure,
        .thermalState = thermalState,
        .thermalHint = thermalHint,
        .batteryPercent = battery.percent,
        .isCharging = battery.isOnAC,
        .systemPowerWatts = battery.systemPowerWatts,
        .gpuUsagePercent = gpu.deviceUsagePercent.value_or(0),
        .gpuRendererPercent = gpu.rendererUsagePercent.value_or(0),
        .gpuTilerPercent = gpu.tilerUsagePercent.value_or(0),
        .averageCPUFrequencyGHz = averageCPUFrequency,
        .averageGPUFrequencyGHz = snapshot.gpuFrequencyGHz,
        .cpuPowerWatts = snapshot.cpuPowerWatts,
        .gpuPowerWatts = snapshot.gpuPowerWatts,
        .nePowerWatts = snapshot.nePowerWatts,
        .cpuWorkerCount = workerCount,
        .cpuClusters = snapshot.clusters,
        .gpuFrequencyGHz = snapshot.gpuFrequencyGHz,
        .temperatures = snapshot.temperatures,
    };
    const bool records = isRecording_ && tests_.isRunning() && recordingStartedAt_.has_value();
    if (records) {
        recordedSamples_.push_back(sample);
    }
    telemetry_.appendSample(std::move(sample));

    trackSensorIssues(snapshot);

    if (!telemetry_.liveSystemDelta()) {
        if (const auto delta = MonitorLoop::liveSystemDelta(snapshot, battery.systemPowerWatts)) {
            telemetry_.setLiveSystemDelta(delta);
        }
    }
}

void AppModel::updateNEInferenceRate()
{
    const std::optional<std::uint64_t> count = stressController_->neCompletedInferences();
    if (!count) {
        telemetry_.setNEInferencesPerSecond(std::nullopt);
        lastNEInferenceCount_.reset();
        lastNEInferenceTime_.reset();
        return;
    }
    const QDateTime readAt = now();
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
    if (auto missing = sensorIssueTracker_.track(snapshot, gpuTemperatureOptional_)) {
        telemetry_.setSensorIssues(*missing);
        if (!missing->isEmpty()) {
            log(QStringLiteral("Sensors: never received ") + missing->join(QStringLiteral(", ")));
        }
    }
}
