/*
 * Builds reports in memory from fixed figures, so that tests can state exact results. A sample
 * starts with a time and a thermal state; the fuller variant adds the readings on top, and the
 * report wraps a list of samples with a fixed machine profile, start time and identifier. Samples,
 * profiles and reports are returned by value, so a test can change its copy without affecting
 * others. Expected values in the tests are worked out from these constants, so changing one here
 * shifts them.
 */
#pragma once

// Small reports for the report tests.

#include <QDate>
#include <QDateTime>
#include <QTime>

#include <initializer_list>
#include <vector>

#include "model/ReportData.h"

namespace ReportTestData {

// Cores are numbered from 0 in the order given, and the flag sets both the name and the cluster
// kind, so the two cannot disagree.
inline CPUClusterSample cluster(bool efficiency, std::initializer_list<double> frequencies)
{
    CPUClusterSample result{.name = efficiency ? QStringLiteral("E") : QStringLiteral("P"), .isEfficiency = efficiency};
    int index = 0;
    for (double frequency : frequencies) {
        result.cores.push_back(CPUCoreSample{.coreIndex = index++, .frequencyGHz = frequency});
    }
    return result;
}

inline MetricSample at(double seconds, const char* state = "Stable")
{
    return MetricSample{.elapsedSeconds = seconds, .thermalState = QString::fromLatin1(state)};
}

inline SystemProfile profile()
{
    return SystemProfile{.hostName = QStringLiteral("host"),
                         .model = QStringLiteral("Mac14,6"),
                         .chip = QStringLiteral("Apple M2 Max"),
                         .cpuCoreCount = 12,
                         .totalMemoryGB = 31.7,
                         .gpuName = QStringLiteral("Apple M2 Max"),
                         .gpuCoreCount = 38,
                         .neCoreCount = 16,
                         .operatingSystem = QStringLiteral("Version 15.1 (Build 24B83)")};
}

// The string is built on the first call and lives until the program ends, so the returned
// reference stays valid.
inline const QString& testID()
{
    static const QString id = QStringLiteral("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");
    return id;
}

// A completed test of the given samples, 14 March 2025 09:30 local time.
inline ReportData report(std::vector<MetricSample> samples, double displayDuration = 1200)
{
    ReportData data;
    data.summary.displayDurationSeconds = displayDuration;
    data.summary.durationSeconds = displayDuration;
    // The count must be read before the samples are moved into the report below, which may leave
    // the vector empty.
    data.summary.sampleCount = static_cast<int>(samples.size());
    data.summary.peakCPUUsagePercent = 100;
    data.summary.peakGPUUsagePercent = 99.5;
    data.samples = std::move(samples);
    data.profile = profile();
    data.startedAt = QDateTime(QDate(2025, 3, 14), QTime(9, 30, 0));
    data.endedAt = data.startedAt.addSecs(static_cast<qint64>(displayDuration));
    data.completed = true;
    data.testID = testID();
    return data;
}

// A recorded-looking sample with every reading present.
inline MetricSample fullSample(int second)
{
    MetricSample sample = at(second);
    sample.cpuUsagePercent = 97;
    sample.gpuUsagePercent = 95;
    // The level drops by 0.01 per second, so samples at different times differ: 89.99 at second 1,
    // 89.97 at second 3.
    sample.batteryPercent = 90 - second * 0.01;
    sample.systemPowerWatts = 60;
    // CPU, GPU and NE add up to 52 W, below the 60 W for the whole system.
    sample.cpuPowerWatts = 30;
    sample.gpuPowerWatts = 20;
    sample.nePowerWatts = 2;
    sample.cpuClusters = {cluster(true, {2.4, 2.4, 2.4, 2.4}), cluster(false, {3.5, 3.5, 3.4, 3.5})};
    sample.gpuFrequencyGHz = 1.4;
    sample.temperatures = {.eCoreAvg = 60, .pCoreAvg = 80, .gpuAvg = 70, .packageTemp = 85};
    return sample;
}

}  // namespace ReportTestData
