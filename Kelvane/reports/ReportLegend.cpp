#include "reports/ReportLegend.h"

#include "common/NumberFormat.h"

#include <algorithm>
#include <cmath>

namespace ReportLegend {
namespace {

template <typename Reading>
std::optional<SeriesStats> readingStats(const std::vector<MetricSample>& samples, Reading reading)
{
    std::vector<double> values;
    values.reserve(samples.size());
    for (const MetricSample& sample : samples) {
        if (const std::optional<double> value = reading(sample)) {
            values.push_back(*value);
        }
    }
    return statistics(values);
}

std::optional<SeriesStats> coreStats(const std::vector<MetricSample>& samples, bool efficiency)
{
    std::vector<double> values;
    for (const MetricSample& sample : samples) {
        for (const CPUClusterSample& cluster : sample.cpuClusters) {
            if (cluster.isEfficiency != efficiency) {
                continue;
            }
            for (const CPUCoreSample& core : cluster.cores) {
                if (core.frequencyGHz > 0.1) {
                    values.push_back(core.frequencyGHz);
                }
            }
        }
    }
    return statistics(values);
}

LegendEntry entry(const char* label, std::optional<ColorRole> color, SwatchForm swatch, double height,
                  std::optional<SeriesStats> stats)
{
    return LegendEntry{QString::fromLatin1(label), color, swatch, height, stats};
}

}  // namespace

std::optional<SeriesStats> statistics(const std::vector<double>& values)
{
    if (values.empty()) {
        return std::nullopt;
    }
    SeriesStats stats{values.front(), values.front(), 0};
    double sum = 0;
    for (double value : values) {
        stats.min = std::min(stats.min, value);
        stats.max = std::max(stats.max, value);
        sum += value;
    }
    stats.avg = sum / static_cast<double>(values.size());
    // A sum past the largest double (readings of an edited file) has no
    // average to show: the series reads as one without statistics.
    if (!std::isfinite(stats.min) || !std::isfinite(stats.max) || !std::isfinite(stats.avg)) {
        return std::nullopt;
    }
    return stats;
}

std::vector<double> eCoreFrequencies(const MetricSample& sample)
{
    std::vector<double> values;
    for (const CPUClusterSample& cluster : sample.cpuClusters) {
        if (cluster.isEfficiency) {
            for (const CPUCoreSample& core : cluster.cores) {
                values.push_back(core.frequencyGHz);
            }
        }
    }
    return values;
}

std::vector<LegendEntry> entries(ReportChartType type, const std::vector<MetricSample>& samples)
{
    using S = MetricSample;
    switch (type) {
    case ReportChartType::frequency:
        return {
            entry("E-Cores", ColorRole::eCore, SwatchForm::solid, 3, coreStats(samples, true)),
            entry("P-Cores", ColorRole::pCore, SwatchForm::solid, 2, coreStats(samples, false)),
            entry("GPU", ColorRole::gpu, SwatchForm::dashed, 2,
                  readingStats(samples, [](const S& s) { return s.gpuFrequencyGHz; })),
        };
    case ReportChartType::temperatures:
        return {
            entry("E-Cores", ColorRole::eCore, SwatchForm::solid, 3,
                  readingStats(samples, [](const S& s) { return s.temperatures.eCoreAvg; })),
            entry("P-Cores", ColorRole::pCore, SwatchForm::solid, 2,
                  readingStats(samples, [](const S& s) { return s.temperatures.pCoreAvg; })),
            entry("GPU", ColorRole::gpu, SwatchForm::dashed, 2,
                  readingStats(samples, [](const S& s) { return s.temperatures.gpuAvg; })),
            entry("Package", ColorRole::package, SwatchForm::dotted, 1.5,
                  readingStats(samples, [](const S& s) { return s.temperatures.packageTemp; })),
        };
    case ReportChartType::power: {
        std::vector<LegendEntry> result{
            entry("CPU", ColorRole::cpu, SwatchForm::area, 12,
                  readingStats(samples, [](const S& s) { return s.cpuPowerWatts; })),
            entry("GPU", ColorRole::gpu, SwatchForm::area, 12,
                  readingStats(samples, [](const S& s) { return s.gpuPowerWatts; })),
            entry("NE", ColorRole::neuralEngine, SwatchForm::area, 12,
                  readingStats(samples, [](const S& s) { return s.nePowerWatts; })),
            entry("Package", std::nullopt, SwatchForm::none, 0, readingStats(samples, [](const S& s) {
                      return s.cpuPowerWatts ? std::optional<double>(*s.cpuPowerWatts + s.gpuPowerWatts.value_or(0) +
                                                                     s.nePowerWatts.value_or(0))
                                             : std::nullopt;
                  })),
        };
        if (std::any_of(samples.begin(), samples.end(), [](const S& s) { return s.systemPowerWatts.has_value(); })) {
            result.push_back(entry("System", ColorRole::gray, SwatchForm::area, 12,
                                   readingStats(samples, [](const S& s) { return s.systemPowerWatts; })));
        }
        return result;
    }
    case ReportChartType::load:
        return {
            entry("CPU", ColorRole::cpu, SwatchForm::solid, 2,
                  readingStats(samples, [](const S& s) { return std::optional<double>(s.cpuUsagePercent); })),
            entry("GPU", ColorRole::gpu, SwatchForm::dashed, 2, readingStats(samples, [](const S& s) {
                      return s.gpuUsagePercent > 0 ? std::optional<double>(s.gpuUsagePercent) : std::nullopt;
                  })),
            entry("NE", ColorRole::neuralEngine, SwatchForm::dotted, 1.5, std::nullopt),
        };
    case ReportChartType::energy:
    case ReportChartType::thermal: return {};
    }
    return {};
}

QString valueText(ReportChartType type, double value)
{
    switch (type) {
    case ReportChartType::frequency: return NumberFormat::fixed(value, 2) + QStringLiteral(" GHz");
    case ReportChartType::temperatures: return NumberFormat::fixed(value, 1) + QStringLiteral(" °C");
    case ReportChartType::power: return NumberFormat::fixed(value, 1) + QStringLiteral(" W");
    default: return NumberFormat::fixed(value, 0) + QStringLiteral(" %");
    }
}

std::vector<std::pair<QString, QString>> statLines(ReportChartType type, const SeriesStats& stats)
{
    return {{QStringLiteral("max"), valueText(type, stats.max)},
            {QStringLiteral("avg"), valueText(type, stats.avg)},
            {QStringLiteral("min"), valueText(type, stats.min)}};
}

std::vector<ThermalShare> thermalShares(const std::vector<MetricSample>& samples)
{
    const std::pair<const char*, ColorRole> states[] = {
        {"Stable", ColorRole::green},
        {"Reduced", ColorRole::yellow},
        {"Throttling", ColorRole::orange},
        {"Critical", ColorRole::red},
    };
    std::vector<ThermalShare> result;
    for (const auto& [name, color] : states) {
        const QString state = QString::fromLatin1(name);
        std::size_t count = 0;
        for (const MetricSample& sample : samples) {
            count += sample.thermalState == state ? 1 : 0;
        }
        const double percent =
            samples.empty() ? 0.0 : static_cast<double>(count) / static_cast<double>(samples.size()) * 100;
        result.push_back({state, color, percent, NumberFormat::fixed(percent, 0) + QStringLiteral(" %")});
    }
    return result;
}

}  // namespace ReportLegend
