#pragma once

// The six charts of a report, in the order the report window lists them.

#include <QString>

#include <array>
#include <optional>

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
// The unit shown beside the title: "GHz", "°C", "W", "%", "%", empty.
QString unit(ReportChartType type);
// The type whose title is exactly the text (case-sensitive, whole text).
std::optional<ReportChartType> fromRawValue(const QString& text);

}  // namespace ReportChartTypes
