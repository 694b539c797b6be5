/*
 * Maps chart types to titles, metrics and units through switches, and finds a type again by
 * comparing text with those same titles.
 */
#include "reports/ReportChartType.h"

namespace ReportChartTypes {

QString rawValue(ReportChartType type)
{
    switch (type) {
    case ReportChartType::frequency: return QStringLiteral("Frequency");
    case ReportChartType::temperatures: return QStringLiteral("Temperatures");
    case ReportChartType::power: return QStringLiteral("Power");
    case ReportChartType::energy: return QStringLiteral("Energy");
    case ReportChartType::load: return QStringLiteral("Load");
    case ReportChartType::thermal: return QStringLiteral("Thermal State");
    }
    return {};
}

std::optional<Metric> figureMetric(ReportChartType type)
{
    switch (type) {
    case ReportChartType::frequency: return Metric::gpuFrequency;
    case ReportChartType::temperatures: return Metric::packageTemperature;
    case ReportChartType::power: return Metric::cpuPower;
    case ReportChartType::energy: return Metric::battery;
    case ReportChartType::load: return Metric::cpuLoad;
    case ReportChartType::thermal: return std::nullopt;
    }
    return std::nullopt;
}

QString unit(ReportChartType type)
{
    // The thermal chart yields no metric, so the optional is tested before it is dereferenced; the
    // others take their metric's unit text.
    const std::optional<Metric> metric = figureMetric(type);
    return metric ? metricInfo(*metric).unitText() : QString();
}

std::optional<ReportChartType> fromRawValue(const QString& text)
{
    // Compares against rawValue, so a changed title is followed here, but a type left out of
    // allCases would not be found. "Power" matches on the third pass; "power" matches none and
    // gives nullopt.
    for (ReportChartType type : allCases) {
        if (rawValue(type) == text) {
            return type;
        }
    }
    return std::nullopt;
}

}  // namespace ReportChartTypes
