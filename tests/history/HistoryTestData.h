/*
 * Builds fixed recordings whose times all derive from one local start time, so that tests can
 * compare whole outputs with literal text. Cores go into clusters, clusters into samples, and a
 * report wraps any list of samples with a profile and a summary. The summary's figures are
 * constants and are not computed from the samples, apart from the sample count. Changing a value
 * here changes the expected texts of the tests that use it.
 */
#pragma once

// Reports and samples for the history tests, built the way the test finish
// builds them.

#include <QDate>
#include <QDateTime>
#include <QTime>

#include <vector>

#include "model/ReportData.h"

namespace HistoryTestData {

// Numbers the cores upwards from firstIndex in the order of the list.
inline std::vector<CPUCoreSample> cores(std::initializer_list<double> frequencies, int firstIndex = 0)
{
    std::vector<CPUCoreSample> result;
    for (double frequency : frequencies) {
        result.push_back(
            CPUCoreSample{.coreIndex = firstIndex++, .frequencyGHz = frequency, .idleRatio = 0.25, .downRatio = 0.5});
    }
    return result;
}

inline CPUClusterSample cluster(const char* name, bool efficiency, std::initializer_list<double> frequencies,
                                int firstIndex = 0)
{
    // The cluster's own frequency of 9.9 matches none of the core frequencies used below, so a
    // result that took it in place of the cores' values would stand out.
    return CPUClusterSample{.name = QString::fromLatin1(name),
                            .isEfficiency = efficiency,
                            .frequencyGHz = 9.9,
                            .cores = cores(frequencies, firstIndex)};
}

// 14 March 2025, 09:30:00 local time.
inline QDateTime startOfTest()
{
    return QDateTime(QDate(2025, 3, 14), QTime(9, 30, 0));
}

// A sample with every reading present.
inline MetricSample fullSample(int second)
{
    // Timestamp and elapsed time carry the same 123 ms: second 9 is 09:30:09.123 and 9.123 s. Used
    // and free memory add up to the profile's 32 GB, and the three clusters number their cores 0
    // to 11, the profile's twelve. One third of a watt has no finite decimal form, so it survives
    // a round trip through text only with enough digits.
    return MetricSample{
        .timestamp = startOfTest().addMSecs(second * 1000 + 123),
        .elapsedSeconds = second + 0.123,
        .cpuUsagePercent = 97.25,
        .cpuLoad1m = 11.5,
        .cpuLoad5m = 8.25,
        .cpuLoad15m = 4.0,
        .memoryUsedGB = 20.123456789012345,
        .memoryFreeGB = 11.876543210987655,
        .swapUsedGB = 1.5,
        .pressureLevel = QStringLiteral("Normal"),
        .thermalState = QStringLiteral("Stable"),
        .thermalHint = QStringLiteral("No thermal throttling detected"),
        .batteryPercent = 81.0,
        .isCharging = false,
        .systemPowerWatts = 61.375,
        .gpuUsagePercent = 99.5,
        .gpuRendererPercent = 98.0,
        .gpuTilerPercent = 42.0,
        .averageCPUFrequencyGHz = 3.2,
        .averageGPUFrequencyGHz = 1.398,
        .cpuPowerWatts = 31.0625,
        .gpuPowerWatts = 20.5,
        .nePowerWatts = 1.0 / 3.0,
        .cpuWorkerCount = 11,
        .cpuClusters = {cluster("E-Cluster", true, {2.42, 2.42, 0.0, 2.42}),
                        cluster("P0-Cluster", false, {3.504, 3.504, 3.504, 0.1}, 4),
                        cluster("P1-Cluster", false, {3.2, 3.1, 2.0, 3.504}, 8)},
        .gpuFrequencyGHz = 1.398,
        .temperatures = TemperatureReading{.eCoreAvg = 61.5, .pCoreAvg = 88.25, .gpuAvg = 70.0, .packageTemp = 91.0},
    };
}

// A sample without any optional reading and without clusters.
inline MetricSample bareSample(int second)
{
    // The texts differ from those of the full sample, and the time has no milliseconds. Fields not
    // named here keep their defaults.
    return MetricSample{
        .timestamp = startOfTest().addSecs(second),
        .elapsedSeconds = static_cast<double>(second),
        .pressureLevel = QStringLiteral("Warning"),
        .thermalState = QStringLiteral("Reduced"),
        .thermalHint = QStringLiteral("Thermal load is increasing"),
    };
}

inline SystemProfile profile()
{
    return SystemProfile{
        .hostName = QStringLiteral("Studio"),
        .model = QStringLiteral("Mac14,12"),
        .chip = QStringLiteral("Apple M2 Pro"),
        .cpuCoreCount = 12,
        .totalMemoryGB = 32.0,
        .gpuName = QStringLiteral("Apple M2 Pro GPU"),
        .gpuCoreCount = 19,
        .gpuClusterCount = 2,
        .neCoreCount = 16,
        .operatingSystem = QStringLiteral("Version 15.1 (Build 24B83)"),
    };
}

// The summary's start and end, 5 s before and 1300 s after the start, differ from the report's
// own, 0 and 1201 s. An output therefore shows which pair it used; the run log's end of 09:50:01
// is the report's.
inline ReportData report(std::vector<MetricSample> samples, double displayDurationSeconds = 1200)
{
    const QDateTime start = startOfTest();
    // Must be read before the samples are moved into the report below; afterwards the vector's
    // size could no longer be relied on.
    const auto count = static_cast<int>(samples.size());
    return ReportData{
        .samples = std::move(samples),
        .summary =
            SessionSummary{
                .startedAt = start.addSecs(-5),
                .endedAt = start.addSecs(1300),
                .durationSeconds = 1199.5,
                .displayDurationSeconds = displayDurationSeconds,
                .peakCPUUsagePercent = 100,
                .averageCPUUsagePercent = 97.625,
                .peakGPUUsagePercent = 99.75,
                .sampleCount = count,
            },
        .profile = profile(),
        .startedAt = start,
        .endedAt = start.addSecs(1201),
        .completed = true,
        .testID = QStringLiteral("report's own identifier, not stored"),
        .sensorInfo = SensorInfo{.smc = QStringLiteral("exact:M2 Pro"), .powermetrics = QStringLiteral("daemon")},
    };
}

}  // namespace HistoryTestData
