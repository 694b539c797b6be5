#pragma once

// One telemetry sample and its parts. Plain values: built with all fields
// given (designated initializers in declaration order), copied wherever they
// go. `id` is a new identifier at every construction (unique within the
// process, see RecordIdentifier.h); a copy keeps it.

#include <QDateTime>
#include <QString>
#include <QUuid>

#include <optional>
#include <vector>

#include "model/RecordIdentifier.h"
#include "model/TemperatureReading.h"

struct CPUCoreSample {
    QUuid id = newRecordIdentifier();
    int coreIndex = 0;
    double frequencyGHz = 0;
    double idleRatio = 0;  // 0 to 1
    double downRatio = 0;  // 0 to 1; 0.95 or more leaves the core out of the CPU average
};

struct CPUClusterSample {
    QUuid id = newRecordIdentifier();
    QString name;
    bool isEfficiency = false;
    double frequencyGHz = 0;
    std::vector<CPUCoreSample> cores;
};

struct MetricSample {
    QUuid id = newRecordIdentifier();
    QDateTime timestamp;
    double elapsedSeconds = 0;
    double cpuUsagePercent = 0;
    double cpuLoad1m = 0;
    double cpuLoad5m = 0;
    double cpuLoad15m = 0;
    double memoryUsedGB = 0;
    double memoryFreeGB = 0;
    double swapUsedGB = 0;
    QString pressureLevel;
    QString thermalState;
    QString thermalHint;
    std::optional<double> batteryPercent;
    std::optional<bool> isCharging;
    std::optional<double> systemPowerWatts;
    double gpuUsagePercent = 0;
    double gpuRendererPercent = 0;
    double gpuTilerPercent = 0;
    std::optional<double> averageCPUFrequencyGHz;
    std::optional<double> averageGPUFrequencyGHz;
    std::optional<double> cpuPowerWatts;
    std::optional<double> gpuPowerWatts;
    std::optional<double> nePowerWatts;
    int cpuWorkerCount = 0;
    std::vector<CPUClusterSample> cpuClusters;
    std::optional<double> gpuFrequencyGHz;
    TemperatureReading temperatures;

    // A copy with the system power replaced (absent allowed) and a new id;
    // every other field, the timestamp included, is unchanged.
    MetricSample withSystemPowerWatts(std::optional<double> watts) const
    {
        MetricSample copy = *this;
        copy.id = newRecordIdentifier();
        copy.systemPowerWatts = watts;
        return copy;
    }

    // The sentence that goes with a thermal state text ("Stable", "Reduced",
    // "Throttling", "Critical"; anything else reads as unknown).
    static QString thermalHintFor(const QString& thermalState)
    {
        if (thermalState == QLatin1String("Stable")) {
            return QStringLiteral("No thermal throttling detected");
        }
        if (thermalState == QLatin1String("Reduced")) {
            return QStringLiteral("Thermal load is increasing");
        }
        if (thermalState == QLatin1String("Throttling")) {
            return QStringLiteral("Performance is being reduced by heat");
        }
        if (thermalState == QLatin1String("Critical")) {
            return QStringLiteral("Severe thermal reduction detected");
        }
        return QStringLiteral("Thermal telemetry is unavailable");
    }
};
