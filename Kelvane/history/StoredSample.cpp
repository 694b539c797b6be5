#include "StoredSample.h"

#include "StoredJson.h"

using StoredJson::finiteOrAbsent;
using StoredJson::finiteOrZero;

namespace {

std::vector<double> coreFrequencies(const MetricSample& sample, bool efficiency)
{
    std::vector<double> frequencies;
    for (const CPUClusterSample& cluster : sample.cpuClusters) {
        if (cluster.isEfficiency != efficiency) {
            continue;
        }
        for (const CPUCoreSample& core : cluster.cores) {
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
    cluster.frequencyGHz = active == 0 ? 0 : sum / active;
    return cluster;
}

}  // namespace

StoredSample StoredSample::fromSample(const MetricSample& sample)
{
    return StoredSample{
        .ts = sample.timestamp.isValid() ? sample.timestamp
                                         : *StoredJson::dateFromSecondsSinceReferenceDate(0),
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
    MetricSample sample{
        .timestamp = ts.toLocalTime(),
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
        .temperatures = TemperatureReading{.eCoreAvg = eCoreTemp,
                                           .pCoreAvg = pCoreTemp,
                                           .gpuAvg = gpuTemp,
                                           .packageTemp = pkgTemp},
    };
    if (!eClusterFreqs.empty()) {
        sample.cpuClusters.push_back(rebuiltCluster(QStringLiteral("E-Cluster"), true, eClusterFreqs, 0));
    }
    if (!pClusterFreqs.empty()) {
        sample.cpuClusters.push_back(rebuiltCluster(QStringLiteral("P-Cluster"), false, pClusterFreqs,
                                                    static_cast<int>(eClusterFreqs.size())));
    }
    return sample;
}

QJsonObject StoredSample::toJson(StoredJson::Writer& writer) const
{
    QJsonObject object;
    writer.date(object, QLatin1String("ts"), ts);
    writer.number(object, QLatin1String("elapsed"), elapsed);
    writer.number(object, QLatin1String("cpuPct"), cpuPct);
    writer.number(object, QLatin1String("gpuPct"), gpuPct);
    writer.optionalNumber(object, QLatin1String("cpuPowerW"), cpuPowerW);
    writer.optionalNumber(object, QLatin1String("gpuPowerW"), gpuPowerW);
    writer.optionalNumber(object, QLatin1String("nePowerW"), nePowerW);
    writer.optionalNumber(object, QLatin1String("cpuFreqGHz"), cpuFreqGHz);
    writer.optionalNumber(object, QLatin1String("gpuFreqGHz"), gpuFreqGHz);
    writer.optionalNumber(object, QLatin1String("eCoreTemp"), eCoreTemp);
    writer.optionalNumber(object, QLatin1String("pCoreTemp"), pCoreTemp);
    writer.optionalNumber(object, QLatin1String("gpuTemp"), gpuTemp);
    writer.optionalNumber(object, QLatin1String("pkgTemp"), pkgTemp);
    object.insert(QLatin1String("thermalState"), thermalState);
    object.insert(QLatin1String("pressureLevel"), pressureLevel);
    writer.number(object, QLatin1String("memUsedGB"), memUsedGB);
    writer.number(object, QLatin1String("memFreeGB"), memFreeGB);
    writer.optionalNumber(object, QLatin1String("batteryPct"), batteryPct);
    writer.optionalNumber(object, QLatin1String("systemPowerW"), systemPowerW);
    object.insert(QLatin1String("eClusterFreqs"), writer.numbers(eClusterFreqs));
    object.insert(QLatin1String("pClusterFreqs"), writer.numbers(pClusterFreqs));
    return object;
}

StoredSample StoredSample::fromJson(const QJsonObject& object, StoredJson::Reader& reader)
{
    return StoredSample{
        .ts = reader.date(object, QLatin1String("ts")),
        .elapsed = reader.number(object, QLatin1String("elapsed")),
        .cpuPct = reader.number(object, QLatin1String("cpuPct")),
        .gpuPct = reader.number(object, QLatin1String("gpuPct")),
        .cpuPowerW = reader.optionalNumber(object, QLatin1String("cpuPowerW")),
        .gpuPowerW = reader.optionalNumber(object, QLatin1String("gpuPowerW")),
        .nePowerW = reader.optionalNumber(object, QLatin1String("nePowerW")),
        .cpuFreqGHz = reader.optionalNumber(object, QLatin1String("cpuFreqGHz")),
        .gpuFreqGHz = reader.optionalNumber(object, QLatin1String("gpuFreqGHz")),
        .eCoreTemp = reader.optionalNumber(object, QLatin1String("eCoreTemp")),
        .pCoreTemp = reader.optionalNumber(object, QLatin1String("pCoreTemp")),
        .gpuTemp = reader.optionalNumber(object, QLatin1String("gpuTemp")),
        .pkgTemp = reader.optionalNumber(object, QLatin1String("pkgTemp")),
        .thermalState = reader.string(object, QLatin1String("thermalState")),
        .pressureLevel = reader.string(object, QLatin1String("pressureLevel")),
        .memUsedGB = reader.number(object, QLatin1String("memUsedGB")),
        .memFreeGB = reader.number(object, QLatin1String("memFreeGB")),
        .batteryPct = reader.optionalNumber(object, QLatin1String("batteryPct")),
        .systemPowerW = reader.optionalNumber(object, QLatin1String("systemPowerW")),
        .eClusterFreqs = reader.numbers(object, QLatin1String("eClusterFreqs")),
        .pClusterFreqs = reader.numbers(object, QLatin1String("pClusterFreqs")),
    };
}
