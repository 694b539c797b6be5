/*
 * Converts samples between the recorded form and the flat stored form, in both directions. On the
 * way in, readings are made finite and the cores of all clusters are flattened into two frequency
 * lists, one per core kind. On the way out, the scalar readings are copied back and each list that
 * is not empty is turned into a single cluster. Cluster boundaries, original core indices and idle
 * ratios do not survive the trip, so a sample read back is not equal to the one recorded.
 */
#include "history/StoredSample.h"

#include "history/StoredJsonValues.h"

using StoredJson::finiteOrAbsent;
using StoredJson::finiteOrZero;

namespace {

// Called once per core kind. Two performance clusters of four cores each give one list of eight,
// in cluster order and then core order.
std::vector<double> coreFrequencies(const MetricSample& sample, bool efficiency)
{
    std::vector<double> frequencies;
    for (const CPUClusterSample& cluster : sample.cpuClusters) {
        if (cluster.isEfficiency != efficiency) {
            continue;
        }
        for (const CPUCoreSample& core : cluster.cores) {
            // An unusable frequency becomes 0 instead of being skipped, so the list keeps one
            // entry per core and later cores keep their position. On reading back, that 0 makes
            // the core count as down.
            frequencies.push_back(finiteOrZero(core.frequencyGHz));
        }
    }
    return frequencies;
}

// A cluster rebuilt from its stored core frequencies: a core below 0.1 GHz is
// down; the cluster's frequency is the mean of the cores above 0.1 GHz (0
// without any). A core at exactly 0.1 GHz is neither down nor averaged.
CPUClusterSample rebuiltCluster(const QString& name, bool efficiency, const std::vector<double>& frequencies,
                                int firstCoreIndex)
{
    CPUClusterSample cluster{.name = name, .isEfficiency = efficiency};
    cluster.cores.reserve(frequencies.size());
    // For 0, 0.1, 2.0 and 3.0 GHz, the first core gets downRatio 1, the others 0, and the cluster
    // frequency is (2.0 + 3.0) / 2 = 2.5.
    double sum = 0;
    int active = 0;
    int index = firstCoreIndex;
    for (double frequency : frequencies) {
        cluster.cores.push_back(CPUCoreSample{
            .coreIndex = index++,
            .frequencyGHz = frequency,
            .idleRatio = 0,
            .downRatio = frequency < 0.1 ? 1.0 : 0.0,
        });
        if (frequency > 0.1) {
            sum += frequency;
            ++active;
        }
    }
    // Without the test for no active cores, 0 / 0 would put NaN into the sample.
    cluster.frequencyGHz = active == 0 ? 0 : sum / active;
    return cluster;
}

}  // namespace

StoredSample StoredSample::fromSample(const MetricSample& sample)
{
    // Dereferencing the reference date is sound because 0 seconds is finite and within the
    // converter's limit, so it yields a date. The timestamp is replaced here so that the record
    // itself holds a valid one.
    return StoredSample{
        .ts = sample.timestamp.isValid() ? sample.timestamp : *StoredJson::dateFromSecondsSinceReferenceDate(0),
        .elapsed = finiteOrZero(sample.elapsedSeconds),
        .cpuPct = finiteOrZero(sample.cpuUsagePercent),
        .gpuPct = finiteOrZero(sample.gpuUsagePercent),
        .cpuPowerW = finiteOrAbsent(sample.cpuPowerWatts),
        .gpuPowerW = finiteOrAbsent(sample.gpuPowerWatts),
        .nePowerW = finiteOrAbsent(sample.nePowerWatts),
        .cpuFreqGHz = finiteOrAbsent(sample.averageCPUFrequencyGHz),
        .gpuFreqGHz = finiteOrAbsent(sample.gpuFrequencyGHz),
        .eCoreTemp = finiteOrAbsent(sample.temperatures.eCoreAvg),
        .pCoreTemp = finiteOrAbsent(sample.temperatures.pCoreAvg),
        .gpuTemp = finiteOrAbsent(sample.temperatures.gpuAvg),
        .pkgTemp = finiteOrAbsent(sample.temperatures.packageTemp),
        .thermalState = sample.thermalState,
        .pressureLevel = sample.pressureLevel,
        .memUsedGB = finiteOrZero(sample.memoryUsedGB),
        .memFreeGB = finiteOrZero(sample.memoryFreeGB),
        .batteryPct = finiteOrAbsent(sample.batteryPercent),
        .systemPowerW = finiteOrAbsent(sample.systemPowerWatts),
        .eClusterFreqs = coreFrequencies(sample, true),
        .pClusterFreqs = coreFrequencies(sample, false),
    };
}

MetricSample StoredSample::makeMetricSample() const
{
    // The zeros for load, swap, renderer, tiler and worker count stand for values that were not
    // stored, not for measurements.
    MetricSample sample{
        // The moment as stored, in UTC: a conversion to local time per sample
        // costs more than reading the sample; whoever shows it converts it.
        .timestamp = ts,
        .elapsedSeconds = elapsed,
        .cpuUsagePercent = cpuPct,
        .cpuLoad1m = 0,
        .cpuLoad5m = 0,
        .cpuLoad15m = 0,
        .memoryUsedGB = memUsedGB,
        .memoryFreeGB = memFreeGB,
        .swapUsedGB = 0,
        .pressureLevel = pressureLevel,
        .thermalState = thermalState,
        .thermalHint = QString(),
        .batteryPercent = batteryPct,
        .isCharging = std::nullopt,
        .systemPowerWatts = systemPowerW,
        .gpuUsagePercent = gpuPct,
        .gpuRendererPercent = 0,
        .gpuTilerPercent = 0,
        .averageCPUFrequencyGHz = cpuFreqGHz,
        .averageGPUFrequencyGHz = std::nullopt,
        .cpuPowerWatts = cpuPowerW,
        .gpuPowerWatts = gpuPowerW,
        .nePowerWatts = nePowerW,
        .cpuWorkerCount = 0,
        .cpuClusters = {},
        .gpuFrequencyGHz = gpuFreqGHz,
        .temperatures =
            TemperatureReading{.eCoreAvg = eCoreTemp, .pCoreAvg = pCoreTemp, .gpuAvg = gpuTemp, .packageTemp = pkgTemp},
    };
    // An empty list yields no cluster at all, rather than one without cores.
    if (!eClusterFreqs.empty()) {
        sample.cpuClusters.push_back(rebuiltCluster(QStringLiteral("E-Cluster"), true, eClusterFreqs, 0));
    }
    if (!pClusterFreqs.empty()) {
        // Performance cores are numbered on from the efficiency cores: with four of the latter and
        // eight of the former, the indices are 0 to 3 and 4 to 11.
        sample.cpuClusters.push_back(
            rebuiltCluster(QStringLiteral("P-Cluster"), false, pClusterFreqs, static_cast<int>(eClusterFreqs.size())));
    }
    return sample;
}
