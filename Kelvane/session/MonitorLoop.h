#pragma once

// The parts of the application model's one-second monitor loop that hold no
// reference to the model: the rules of one tick, the privileged-channel
// watchdog and the once-per-process sensor-issue decision.

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <vector>

#include "model/MetricSample.h"
#include "Platform/ProcessInfo.h"
#include "sampling/SystemMonitor.h"
#include "session/ports/SensorSampling.h"

namespace MonitorLoop {

// A core whose down ratio reaches this is left out of the CPU average.
inline constexpr double downRatioLimit = 0.95;
// Component power above this is kept as the battery reading's fallback.
inline constexpr double componentFallbackFloor = 0.1;
// The live system delta needs a component sum and a difference above this.
inline constexpr double liveDeltaFloor = 0.5;

// The mean frequency of the cores whose down ratio is below 0.95, over every
// cluster; nothing when no core qualifies.
std::optional<double> averageCPUFrequency(const std::vector<CPUClusterSample>& clusters);

// CPU power, GPU power or at least one CPU cluster: the privileged channel delivers.
bool hasPrivilegedValues(const SensorSnapshot& snapshot);

// CPU + GPU + Neural Engine power, a missing value counting 0.
double componentPower(const SensorSnapshot& snapshot);

// System power not explained by the three component readings: needs all three
// and the system power, a component sum above 0.5 W and a difference above
// 0.5 W; nothing otherwise.
std::optional<double> liveSystemDelta(const SensorSnapshot& snapshot, const std::optional<double>& systemPowerWatts);

// The tool's thermal pressure as a state text, else the process's thermal
// state: "Stable", "Reduced", "Throttling", "Critical" (or "Unknown").
QString thermalStateText(const std::optional<QString>& thermalPressure, platform::ThermalState processState);

// What one tick read from its sources, as they gave it.
struct TickReadings {
    QDateTime timestamp;
    double elapsedSeconds = 0;
    int cpuWorkerCount = 0;  // the CPU workers running, 0 outside a test
    double cpuUsagePercent = 0;
    SystemMonitor::LoadAverages loads;
    SystemMonitor::MemoryUsage memory;
    std::optional<std::uint64_t> swapUsedBytes;  // nothing when it cannot be read
    QString pressureLevel;
    SystemMonitor::BatteryStatus battery;
    SystemMonitor::GPUSnapshot gpu;
    platform::ThermalState processThermalState = platform::ThermalState::nominal;
    SensorSnapshot snapshot;
};

// The tick's sample: the readings as they are, with the thermal state of
// the snapshot's pressure (else of the process) and its hint, the mean
// frequency of the cores that are up, the swap in GB (0 when unread) and a
// missing GPU usage as 0.
MetricSample sampleOf(const TickReadings& readings);

}  // namespace MonitorLoop

// Watches the privileged channel while access is ready: 15 ticks in a row
// without privileged values declare it dead. The count restarts after it
// fires, so a channel that comes back is given its full 15 ticks again.
class PrivilegedChannelWatchdog {
public:
    static constexpr int limit = 15;

    // One tick in state ready; true when this tick declares the channel dead.
    bool tick(bool privilegedValuesPresent);
    int count() const { return count_; }

private:
    int count_ = 0;
};

// Decides once, at the 30th tick that carries a powermetrics sample, which of
// the six expected sensors never reported.
class SensorIssueTracker {
public:
    static constexpr int decisionTick = 30;

    // Counts a tick whose snapshot carries a sample; gives the missing
    // sensors (possibly none) on the deciding tick, nothing on every other.
    std::optional<QStringList> track(const SensorSnapshot& snapshot, bool gpuTemperatureOptional);
    int ticks() const { return ticks_; }

private:
    int ticks_ = 0;
    std::set<QString> seen_;
};
