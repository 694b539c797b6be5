#pragma once

// The legend under a report chart: per series its swatch, name and its
// maximum, average and minimum over the whole test; for the Thermal State
// chart the share of samples in each state. Absent readings are skipped,
// never counted as 0. Numbers are written without the user's locale.

#include <QString>

#include <optional>
#include <utility>
#include <vector>

#include "model/ColorRole.h"
#include "model/MetricSample.h"
#include "reports/ReportChartType.h"

struct SeriesStats {
    double min = 0;
    double max = 0;
    double avg = 0;
};

enum class SwatchForm {
    solid,   // a filled bar 20 wide, swatchHeight high
    dashed,  // three dashes 6 × 2
    dotted,  // four dots 2.5 across
    area,    // a rounded rectangle 8 × 12
    none,
};

struct LegendEntry {
    QString label;
    std::optional<ColorRole> color;  // none for a swatch-less entry
    SwatchForm swatch = SwatchForm::solid;
    double swatchHeight = 2;
    std::optional<SeriesStats> stats;
};

struct ThermalShare {
    QString state;
    ColorRole color = ColorRole::green;
    double percent = 0;
    QString text;  // "%.0f %%"
};

namespace ReportLegend {

// min, max and the mean (sum in order over count); nothing for no values, and
// nothing when one of the three is not finite (a sum that overflows).
std::optional<SeriesStats> statistics(const std::vector<double>& values);

// Every core frequency of the sample's efficiency clusters, in stored order.
std::vector<double> eCoreFrequencies(const MetricSample& sample);

// The entries of the Frequency, Temperatures, Power and Load charts, in
// display order; empty for the other two.
std::vector<LegendEntry> entries(ReportChartType type, const std::vector<MetricSample>& samples);

// A statistic as the chart writes it, with the decimals and unit of the
// chart's figure metric: "2.35 GHz", "71.3 °C", "12.0 W", "98 %".
QString valueText(ReportChartType type, double value);
// The three lines of a statistics block: ("max", text), ("avg", text), ("min", text).
std::vector<std::pair<QString, QString>> statLines(ReportChartType type, const SeriesStats& stats);

// "Stable", "Reduced", "Throttling", "Critical": each state's share of all
// samples (0 without samples); other states count only toward the total.
std::vector<ThermalShare> thermalShares(const std::vector<MetricSample>& samples);

}  // namespace ReportLegend
