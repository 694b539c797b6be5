/*
 * Turns the readings of one monitor tick into a MetricSample and applies the rules that judge the
 * same SensorSnapshot: whether privileged values arrived, what the components draw together and
 * how much system power they leave unexplained. sampleOf takes the core average and the thermal
 * text from its neighbours; the namespace's functions keep nothing between calls. The two classes
 * at the end do keep counts across ticks, so each needs one object that lives as long as the
 * monitoring it counts.
 */
#include "session/MonitorLoop.h"

#include "sampling/SystemMonitor.h"

namespace MonitorLoop {

namespace {

// A GB here is 1024 cubed bytes, so 1,610,612,736 bytes of swap become 1.5.
constexpr double kBytesPerGB = 1024.0 * 1024.0 * 1024.0;

}  // namespace

std::optional<double> averageCPUFrequency(const std::vector<CPUClusterSample>& clusters)
{
    double sum = 0;
    int count = 0;
    for (const CPUClusterSample& cluster : clusters) {
        for (const CPUCoreSample& core : cluster.cores) {
            // Cores weigh the same whatever their cluster. With cores at 2.0 and 4.0 GHz that are
            // up and a third whose down ratio is exactly 0.95, the third is skipped and the result
            // is 3.0.
            if (core.downRatio < downRatioLimit) {
                sum += core.frequencyGHz;
                ++count;
            }
        }
    }
    // Without this return, 0.0 / 0 would put a NaN into the sample.
    if (count == 0) {
        return std::nullopt;
    }
    return sum / count;
}

bool hasPrivilegedValues(const SensorSnapshot& snapshot)
{
    // Neural Engine power or temperatures alone do not count as delivery.
    return snapshot.cpuPowerWatts.has_value() || snapshot.gpuPowerWatts.has_value() || !snapshot.clusters.empty();
}

double componentPower(const SensorSnapshot& snapshot)
{
    return snapshot.cpuPowerWatts.value_or(0) +
           (snapshot.gpuPowerWatts.value_or(0) + snapshot.nePowerWatts.value_or(0));
}

std::optional<double> liveSystemDelta(const SensorSnapshot& snapshot, const std::optional<double>& systemPowerWatts)
{
    if (!snapshot.cpuPowerWatts || !snapshot.gpuPowerWatts || !snapshot.nePowerWatts || !systemPowerWatts) {
        return std::nullopt;
    }
    const double components = *snapshot.cpuPowerWatts + *snapshot.gpuPowerWatts + *snapshot.nePowerWatts;
    // The negated comparison also turns away a NaN, which a plain "<=" would let through.
    if (!(components > liveDeltaFloor)) {
        return std::nullopt;
    }
    const double delta = *systemPowerWatts - components;
    // Components of 6, 3 and 1 W under a system power of 14 W give 4 W; under 10.4 W the remaining
    // 0.4 W is too small and nothing is returned.
    if (!(delta > liveDeltaFloor)) {
        return std::nullopt;
    }
    return delta;
}

QString thermalStateText(const std::optional<QString>& thermalPressure, platform::ThermalState processState)
{
    if (auto fromPressure = SystemMonitor::thermalState(thermalPressure)) {
        return *fromPressure;
    }
    switch (processState) {
    case platform::ThermalState::nominal: return QStringLiteral("Stable");
    case platform::ThermalState::fair: return QStringLiteral("Reduced");
    case platform::ThermalState::serious: return QStringLiteral("Throttling");
    case platform::ThermalState::critical: return QStringLiteral("Critical");
    }
    // Reached only by a value outside the four enumerators.
    return QStringLiteral("Unknown");
}

MetricSample sampleOf(const TickReadings& readings)
{
    const SensorSnapshot& snapshot = readings.snapshot;
    // Worked out before the sample is built because both the state and its hint come from this one
    // text.
    const QString thermalState = thermalStateText(snapshot.thermalPressure, readings.processThermalState);
    return MetricSample{
        .timestamp = readings.timestamp,
        .elapsedSeconds = readings.elapsedSeconds,
        .cpuUsagePercent = readings.cpuUsagePercent,
        .cpuLoad1m = readings.loads.oneMinute,
        .cpuLoad5m = readings.loads.fiveMinutes,
        .cpuLoad15m = readings.loads.fifteenMinutes,
        .memoryUsedGB = readings.memory.usedGB,
        .memoryFreeGB = readings.memory.freeGB,
        .swapUsedGB = readings.swapUsedBytes ? static_cast<double>(*readings.swapUsedBytes) / kBytesPerGB : 0.0,
        .pressureLevel = readings.pressureLevel,
        .thermalState = thermalState,
        .thermalHint = SystemMonitor::thermalMessage(thermalState),
        .batteryPercent = readings.battery.percent,
        .isCharging = readings.battery.isOnAC,
        .systemPowerWatts = readings.battery.systemPowerWatts,
        .gpuUsagePercent = readings.gpu.deviceUsagePercent.value_or(0),
        .gpuRendererPercent = readings.gpu.rendererUsagePercent.value_or(0),
        .gpuTilerPercent = readings.gpu.tilerUsagePercent.value_or(0),
        .averageCPUFrequencyGHz = averageCPUFrequency(snapshot.clusters),
        .averageGPUFrequencyGHz = snapshot.gpuFrequencyGHz,
        .cpuPowerWatts = snapshot.cpuPowerWatts,
        .gpuPowerWatts = snapshot.gpuPowerWatts,
        .nePowerWatts = snapshot.nePowerWatts,
        .cpuWorkerCount = readings.cpuWorkerCount,
        .cpuClusters = snapshot.clusters,
        .gpuFrequencyGHz = snapshot.gpuFrequencyGHz,
        .temperatures = snapshot.temperatures,
    };
}

}  // namespace MonitorLoop

bool PrivilegedChannelWatchdog::tick(bool privilegedValuesPresent)
{
    if (privilegedValuesPresent) {
        // A single good tick wipes the run: after 14 misses and one hit, it takes 15 new misses to
        // fire.
        count_ = 0;
        return false;
    }
    ++count_;
    if (count_ < limit) {
        return false;
    }
    // A channel that stays silent therefore fires again every 15 ticks, not on each tick after the
    // first.
    count_ = 0;
    return true;
}

std::optional<QStringList> SensorIssueTracker::track(const SensorSnapshot& snapshot, bool gpuTemperatureOptional)
{
    // Ticks without a raw sample leave the count alone. Once the decision is made ticks_ stays at
    // decisionTick, so later calls end here.
    if (ticks_ >= decisionTick || !snapshot.rawDict) {
        return std::nullopt;
    }
    ++ticks_;
    const std::pair<QString, bool> sensors[] = {
        {QStringLiteral("CPU power"), snapshot.cpuPowerWatts.has_value()},
        {QStringLiteral("GPU power"), snapshot.gpuPowerWatts.has_value()},
        {QStringLiteral("CPU frequencies"), !snapshot.clusters.empty()},
        {QStringLiteral("CPU temperature"), snapshot.temperatures.pCoreAvg.has_value()},
        {QStringLiteral("GPU temperature"), snapshot.temperatures.gpuAvg.has_value()},
        {QStringLiteral("package temperature"), snapshot.temperatures.packageTemp.has_value()},
    };
    // One sighting in any counted tick is enough. This runs before the decision, so a sensor that
    // first reports on tick 30 is not listed as missing.
    for (const auto& [name, present] : sensors) {
        if (present) {
            seen_.insert(name);
        }
    }
    if (ticks_ != decisionTick) {
        return std::nullopt;
    }
    QStringList missing;
    for (const auto& [name, present] : sensors) {
        // The exception is matched by text, so this name must stay equal to the one in the table
        // above.
        if (!seen_.contains(name) && !(gpuTemperatureOptional && name == QLatin1String("GPU temperature"))) {
            missing.append(name);
        }
    }
    // An empty list means the decision was made and nothing is missing, unlike the nullopt of the
    // other ticks.
    return missing;
}
