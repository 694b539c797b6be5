#pragma once

// SystemMonitor: everything about the machine that needs no privileges. Its
// identity (the SystemProfile, read once at creation), CPU load from the
// per-processor tick counters, load averages, memory, memory pressure,
// battery and whole-system power, the GPU's own utilisation figures, the
// thermal-state texts and the power state of each Neural Engine unit.
//
// Threads: the monitor belongs to the main thread and has no lock. The
// static Neural Engine readings keep no state and may run on any thread.
// The platform services must outlive the monitor.

#include <QList>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "Platform/PlatformServices.h"
#include "model/SystemProfile.h"

namespace platform {
class Bundle;
}

class SystemMonitor {
public:
    // One GPU reading of the I/O registry.
    struct GPUSnapshot {
        std::optional<QString> name;
        std::optional<int> coreCount;
        std::optional<int> clusterCount;
        std::optional<double> deviceUsagePercent;
        std::optional<double> rendererUsagePercent;
        std::optional<double> tilerUsagePercent;
    };

    struct LoadAverages {
        double oneMinute = 0;
        double fiveMinutes = 0;
        double fifteenMinutes = 0;
    };

    struct MemoryUsage {
        double usedGB = 0;
        double freeGB = 0;
    };

    struct BatteryStatus {
        std::optional<double> percent;
        std::optional<bool> isOnAC;
        std::optional<double> systemPowerWatts;
    };

    // The GPU name used when the registry names no GPU model.
    static QString fallbackGpuDeviceName() { return QStringLiteral("GPU non disponibile"); }

    // Reads the profile. `bundle` holds the Mac model catalogue, asked for
    // the Neural Engine core count when the registry gives none.
    // `gpuDeviceName` names the compute device when the registry gives no GPU
    // model; without one the name is fallbackGpuDeviceName().
    SystemMonitor(const platform::PlatformServices& services, const platform::Bundle& bundle,
                  const std::function<QString()>& gpuDeviceName = {});

    const SystemProfile& profile() const { return profile_; }

    // CPU load in percent since the previous call; 0 for the first call and
    // whenever the counters cannot be compared.
    double cpuUsagePercent();
    // All three 0 when the host gives fewer than three.
    LoadAverages loadAverages();
    // GB of 2^30 bytes; (0, 0) when the statistics cannot be read.
    MemoryUsage memoryUsageGB();
    // "Normal", "Warning", "Urgent" or "Critical".
    QString memoryPressureLevel();
    // Percent, AC power, and whole-system power measured on battery.
    BatteryStatus batteryStatus();
    GPUSnapshot gpuSnapshot();

    // "Nominal" → "Stable", "Moderate" → "Reduced", "Heavy" → "Throttling",
    // "Trapping" or "Sleeping" → "Critical"; nothing for any other text.
    static std::optional<QString> thermalState(const std::optional<QString>& pressure);
    // The sentence that goes with a thermal state.
    static QString thermalMessage(const QString& thermalState);

    // The last sum of CPU, GPU and Neural Engine power above 0.1 W, written
    // by the monitor loop; the battery reading falls back on it.
    std::optional<double> lastComponentFallback() const { return lastComponentFallback_; }
    void setLastComponentFallback(std::optional<double> watts) { lastComponentFallback_ = watts; }

    // One flag per Neural Engine unit, true when powered, in unit order.
    static QList<bool> neUnitStates(platform::IoRegistry& registry);
    QList<bool> neUnitStates() const;
    // The total Neural Engine core count, when the registry gives one above 0.
    static std::optional<int> aneCoreCount(platform::IoRegistry& registry);

    // A text value of sysctl; nothing when it cannot be read.
    static std::optional<QString> sysctlString(platform::Sysctl& sysctl, std::string_view name);

private:
    SystemProfile readProfile(const platform::Bundle& bundle, const std::function<QString()>& gpuDeviceName);

    platform::PlatformServices services_;
    SystemProfile profile_;
    std::optional<std::vector<std::uint64_t>> previousCPUTicks_;
    std::uint32_t previousCPUCount_ = 0;
    std::optional<double> lastSystemPower_;
    std::optional<double> lastComponentFallback_;
};
