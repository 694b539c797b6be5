/*
 * Computes the names, marks and figures that go with a chart from the test's samples. entries()
 * picks the series of a chart; the helpers above it gather a series' readings into one list, which
 * statistics() reduces to three figures or to nothing. valueText() and statLines() turn such
 * figures into text, while thermalShares() works apart from them and counts samples by state. The
 * functions share no state and leave the samples unchanged, so they can be called in any order.
 */
#include "reports/ReportLegend.h"

#include "common/NumberFormat.h"
#include "common/UnitFormat.h"

#include <algorithm>
#include <cmath>

namespace ReportLegend {
namespace {

// The reading is a callable that gives an optional number for a sample. Empty results never enter
// the list, so the mean divides by the readings present: 40, none and 60 average to 50, not 33.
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

// Pools the single cores of every matching cluster over the whole test, so each core reading
// weighs the same and a cluster with more cores counts for more. Readings of 0.1 GHz or less are
// left out: cores at 0.05, 1 and 3 give a minimum of 1 and an average of 2.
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

// The metric's series: its short label and colour from the metric table.
LegendEntry entry(Metric metric, SwatchForm swatch, double height, std::optional<SeriesStats> stats)
{
    const MetricInfo& info = metricInfo(metric);
    return LegendEntry{info.shortLabelText(), info.color, swatch, height, stats};
}

// The same with the statistics of the metric's readings.
LegendEntry entry(Metric metric, SwatchForm swatch, double height, const std::vector<MetricSample>& samples)
{
    const MetricInfo& info = metricInfo(metric);
    // The lambda holds info by reference, which is sound because readingStats() calls it before
    // returning and does not keep it.
    return entry(metric, swatch, height,
                 readingStats(samples, [&info](const MetricSample& s) { return info.read(s); }));
}

}  // namespace

std::optional<SeriesStats> statistics(const std::vector<double>& values)
{
    if (values.empty()) {
        return std::nullopt;
    }
    // Minimum and maximum start from the first value, not from 0, which would otherwise stay the
    // minimum of positive readings. The values 2, 4 and 9 give 2, 9 and an average of 5. A NaN
    // later in the list fails both comparisons but still spoils the sum, so the finite check on
    // the average catches it.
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

// Unlike coreStats(), this keeps low readings, zeros included. Without an efficiency cluster the
// list is empty.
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
            entry(Metric::eCoreFrequency, SwatchForm::solid, 3, coreStats(samples, true)),
            entry(Metric::pCoreFrequency, SwatchForm::solid, 2, coreStats(samples, false)),
            entry(Metric::gpuFrequency, SwatchForm::dashed, 2, samples),
        };
    case ReportChartType::temperatures:
        return {
            entry(Metric::eCoreTemperature, SwatchForm::solid, 3, samples),
            entry(Metric::pCoreTemperature, SwatchForm::solid, 2, samples),
            entry(Metric::gpuTemperature, SwatchForm::dashed, 2, samples),
            entry(Metric::packageTemperature, SwatchForm::dotted, 1.5, samples),
        };
    case ReportChartType::power: {
        // The package figure has statistics but no swatch, and it is changed after entry() because
        // that takes the colour from the metric table.
        LegendEntry package = entry(Metric::packagePower, SwatchForm::none, 0, samples);
        package.color = std::nullopt;  // a figure without a mark of its own
        std::vector<LegendEntry> result{
            entry(Metric::cpuPower, SwatchForm::area, 12, samples),
            entry(Metric::gpuPower, SwatchForm::area, 12, samples),
            entry(Metric::nePower, SwatchForm::area, 12, samples),
            package,
        };
        if (std::any_of(samples.begin(), samples.end(), [](const S& s) { return s.systemPowerWatts.has_value(); })) {
            result.push_back(entry(Metric::systemPower, SwatchForm::area, 12, samples));
        }
        return result;
    }
    // The Neural Engine entry gets no statistics. Those of the GPU skip samples at 0, so loads of
    // 0, 80 and 100 read as a minimum of 80 and an average of 90.
    case ReportChartType::load:
        return {
            entry(Metric::cpuLoad, SwatchForm::solid, 2, samples),
            entry(Metric::gpuLoad, SwatchForm::dashed, 2,
                  readingStats(samples,
                               [](const S& s) {
                                   return s.gpuUsagePercent > 0 ? std::optional<double>(s.gpuUsagePercent)
                                                                : std::nullopt;
                               })),
            entry(Metric::neLoad, SwatchForm::dotted, 1.5, std::nullopt),
        };
    case ReportChartType::energy:
    case ReportChartType::thermal: return {};
    }
    // Only a value outside the enumerators gets here.
    return {};
}

QString valueText(ReportChartType type, double value)
{
    // The Thermal State chart's figures are shares of the samples, in percent.
    const MetricInfo& info = metricInfo(ReportChartTypes::figureMetric(type).value_or(Metric::cpuLoad));
    return UnitFormat::reading(value, info.decimals, info.unitText());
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
    // Each state is counted in a pass of its own, by exact text, so a state without samples still
    // gets its entry with 0 percent. With 3 of 4 samples matching, percent is 75 and the text "75
    // %"; percent itself stays unrounded.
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
