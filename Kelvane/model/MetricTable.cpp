#include "model/MetricTable.h"

#include <cmath>

namespace {

std::optional<double> present(double value)
{
    return value;
}

const std::array<MetricInfo, kMetricCount> kTable = {{
    {Metric::cpuLoad, "cpuUsagePercent", "CPU", "%", 0, 0,
     [](const MetricSample& s) { return present(s.cpuUsagePercent); }},
    {Metric::gpuLoad, "gpuUsagePercent", "GPU", "%", 0, 0,
     [](const MetricSample& s) { return present(s.gpuUsagePercent); }},
    {Metric::gpuFrequency, "gpuFrequencyGHz", "GPU", "GHz", 2, 2,
     [](const MetricSample& s) { return s.gpuFrequencyGHz; }},
    {Metric::cpuPower, "cpuPowerWatts", "CPU", "W", 1, 1, [](const MetricSample& s) { return s.cpuPowerWatts; }},
    {Metric::gpuPower, "gpuPowerWatts", "GPU", "W", 1, 1, [](const MetricSample& s) { return s.gpuPowerWatts; }},
    {Metric::nePower, "nePowerWatts", "NE", "W", 1, 1, [](const MetricSample& s) { return s.nePowerWatts; }},
    {Metric::systemPower, "systemPowerWatts", "System", "W", 1, 1,
     [](const MetricSample& s) { return s.systemPowerWatts; }},
    {Metric::eCoreTemperature, "temperatures.eCoreAvg", "E-Cores", "\u00b0C", 1, 0,
     [](const MetricSample& s) { return s.temperatures.eCoreAvg; }},
    {Metric::pCoreTemperature, "temperatures.pCoreAvg", "P-Cores", "\u00b0C", 1, 0,
     [](const MetricSample& s) { return s.temperatures.pCoreAvg; }},
    {Metric::gpuTemperature, "temperatures.gpuAvg", "GPU", "\u00b0C", 1, 0,
     [](const MetricSample& s) { return s.temperatures.gpuAvg; }},
    {Metric::packageTemperature, "temperatures.packageTemp", "Package", "\u00b0C", 1, 0,
     [](const MetricSample& s) { return s.temperatures.packageTemp; }},
    {Metric::battery, "batteryPercent", "Battery", "%", 0, 0, [](const MetricSample& s) { return s.batteryPercent; }},
}};

}  // namespace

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

const MetricInfo& metricInfo(Metric metric)
{
    return kTable[static_cast<std::size_t>(metric)];
}
