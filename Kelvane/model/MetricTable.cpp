/*
 * Holds one constant row for each metric, with its texts, units, decimals, colour and a reader
 * function, and answers look-ups into those rows. A caller takes a row from metricTable() or
 * metricInfo() and passes a sample to value(), which runs the row's reader and drops a non-finite
 * result. Some readers hand on a field of the sample; others derive a figure, such as a cluster
 * mean, a 0 or 100 busy flag or a sum of powers.
 */
#include "model/MetricTable.h"

#include <cmath>

namespace {

// Above this the Neural Engine counts as busy.
constexpr double kNeuralEngineBusyWatts = 0.01;

// Gives a plain number the optional type that the read pointer returns. A lambda returning a bare
// double would not convert to that pointer type.
std::optional<double> present(double value)
{
    return value;
}

// The arithmetic mean of the cluster frequencies of one kind, every cluster
// counted whatever its value; nothing without such a cluster.
std::optional<double> clusterMean(const MetricSample& sample, bool efficiency)
{
    // With efficiency clusters at 1.0 and 2.0 GHz and a performance cluster at 3.0 GHz, the result
    // is 1.5 for true and 3.0 for false.
    double sum = 0;
    int count = 0;
    for (const CPUClusterSample& cluster : sample.cpuClusters) {
        if (cluster.isEfficiency == efficiency) {
            sum += cluster.frequencyGHz;
            ++count;
        }
    }
    // The zero count is caught first, since 0 / 0 would give not-a-number instead of an absent
    // reading.
    return count == 0 ? std::nullopt : std::optional<double>(sum / count);
}

constexpr const char* kPercent = "%";
constexpr const char* kGigahertz = "GHz";
constexpr const char* kWatts = "W";
constexpr const char* kCelsius = "\u00b0C";

// The rows must stand in the order of the enumeration, because metricInfo() uses the enumerator as
// the index. A new metric needs its enumerator, its row at the same position and a higher
// kMetricCount; with a row too few the array still compiles, and its last entry has a null reader.
const std::array<MetricInfo, kMetricCount> kTable = {{
    {Metric::cpuLoad, "CPU Load", "CPU", kPercent, kPercent, 0, 1, ColorRole::cpu,
     [](const MetricSample& s) { return present(s.cpuUsagePercent); }},
    {Metric::gpuLoad, "GPU Load", "GPU", kPercent, kPercent, 0, 1, ColorRole::gpu,
     [](const MetricSample& s) { return present(s.gpuUsagePercent); }},
    // 100 while the Neural Engine is busy, else 0; nothing without its power.
    {Metric::neLoad, "NE Load", "NE", kPercent, kPercent, 0, 0, ColorRole::neuralEngine,
     [](const MetricSample& s) {
         // The absent case is kept apart here because isNeuralEngineBusy() alone would turn it
         // into a load of 0. A power of 0.02 W reads as 100, and exactly 0.01 W reads as 0.
         return s.nePowerWatts ? std::optional<double>(isNeuralEngineBusy(s.nePowerWatts) ? 100 : 0) : std::nullopt;
     }},
    {Metric::cpuFrequency, "CPU Freq", "CPU", kGigahertz, kGigahertz, 2, 2, ColorRole::cpu,
     [](const MetricSample& s) { return s.averageCPUFrequencyGHz; }},
    {Metric::eCoreFrequency, "E-Core Freq", "E-Cores", kGigahertz, kGigahertz, 2, 2, ColorRole::eCore,
     [](const MetricSample& s) { return clusterMean(s, true); }},
    {Metric::pCoreFrequency, "P-Core Freq", "P-Cores", kGigahertz, kGigahertz, 2, 2, ColorRole::pCore,
     [](const MetricSample& s) { return clusterMean(s, false); }},
    {Metric::gpuFrequency, "GPU Freq", "GPU", kGigahertz, kGigahertz, 2, 2, ColorRole::gpu,
     [](const MetricSample& s) { return s.gpuFrequencyGHz; }},
    {Metric::cpuPower, "CPU Power", "CPU", kWatts, kWatts, 1, 1, ColorRole::cpu,
     [](const MetricSample& s) { return s.cpuPowerWatts; }},
    {Metric::gpuPower, "GPU Power", "GPU", kWatts, kWatts, 1, 1, ColorRole::gpu,
     [](const MetricSample& s) { return s.gpuPowerWatts; }},
    {Metric::nePower, "NE Power", "NE", kWatts, kWatts, 1, 1, ColorRole::neuralEngine,
     [](const MetricSample& s) { return s.nePowerWatts; }},
    // CPU, GPU and Neural Engine together; nothing without a CPU power.
    {Metric::packagePower, "Package Power", "Package", kWatts, kWatts, 1, 1, ColorRole::gray,
     [](const MetricSample& s) {
         // A missing GPU or Neural Engine power counts as 0 W: 5 W of CPU and 3 W of GPU without a
         // Neural Engine reading give 8 W. One non-finite part makes the whole sum non-finite, and
         // value() then drops it.
         return s.cpuPowerWatts
                    ? std::optional<double>(*s.cpuPowerWatts + s.gpuPowerWatts.value_or(0) + s.nePowerWatts.value_or(0))
                    : std::nullopt;
     }},
    {Metric::systemPower, "System Power", "System", kWatts, kWatts, 1, 1, ColorRole::gray,
     [](const MetricSample& s) { return s.systemPowerWatts; }},
    {Metric::eCoreTemperature, "E-Core Temp", "E-Cores", kCelsius, "C", 1, 0, ColorRole::eCore,
     [](const MetricSample& s) { return s.temperatures.eCoreAvg; }},
    {Metric::pCoreTemperature, "P-Core Temp", "P-Cores", kCelsius, "C", 1, 0, ColorRole::pCore,
     [](const MetricSample& s) { return s.temperatures.pCoreAvg; }},
    {Metric::gpuTemperature, "GPU Temp", "GPU", kCelsius, "C", 1, 0, ColorRole::gpu,
     [](const MetricSample& s) { return s.temperatures.gpuAvg; }},
    {Metric::packageTemperature, "Package Temp", "Package", kCelsius, "C", 1, 0, ColorRole::package,
     [](const MetricSample& s) { return s.temperatures.packageTemp; }},
    {Metric::battery, "Battery", "Battery", kPercent, kPercent, 0, 0, ColorRole::battery,
     [](const MetricSample& s) { return s.batteryPercent; }},
}};

}  // namespace

// Callers should read through this method, because calling read directly skips the check for
// non-finite numbers.
std::optional<double> MetricInfo::value(const MetricSample& sample) const
{
    const std::optional<double> reading = read(sample);
    if (reading && !std::isfinite(*reading)) {
        return std::nullopt;
    }
    return reading;
}

const std::array<MetricInfo, kMetricCount>& metricTable()
{
    return kTable;
}

// The metric must be one of the enumerators, as the index is not checked: cpuLoad is row 0 and
// battery is row 16.
const MetricInfo& metricInfo(Metric metric)
{
    return kTable[static_cast<std::size_t>(metric)];
}

bool isNeuralEngineBusy(std::optional<double> nePowerWatts)
{
    // Presence is tested before the value is taken out. A not-a-number power compares false and so
    // is not busy.
    return nePowerWatts && *nePowerWatts > kNeuralEngineBusyWatts;
}
