#pragma once

// The six charts of a report, in the order the report window lists them.

#include <QString>

#include <array>
#include <optional>

#include "model/MetricTable.h"

enum class ReportChartType {
    frequency,
    temperatures,
    power,
    energy,
    load,
    thermal,
};

namespace ReportChartTypes {

inline constexpr std::array<ReportChartType, 6> allCases{
    ReportChartType::frequency, ReportChartType::temperatures, ReportChartType::power,
    ReportChartType::energy,    ReportChartType::load,         ReportChartType::thermal,
};

// The chart's title: "Frequency", "Temperatures", "Power", "Energy", "Load",
// "Thermal State".
QString rawValue(ReportChartType type);
// The metric whose unit and decimals the chart's figures take (any of the
// chart's series: they share both); none for the Thermal State chart.
std::optional<Metric> figureMetric(ReportChartType type);
// The unit shown beside the title, the figure metric's (gigahertz, degrees
// Celsius, watts, percent, percent); empty for the Thermal State chart.
QString unit(ReportChartType type);
// The type whose title is exactly the text (case-sensitive, whole text).
std::optional<ReportChartType> fromRawValue(const QString& text);

}  // namespace ReportChartTypes
