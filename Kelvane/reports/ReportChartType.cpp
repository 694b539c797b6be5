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

QString unit(ReportChartType type)
{
    switch (type) {
    case ReportChartType::frequency: return QStringLiteral("GHz");
    case ReportChartType::temperatures: return QStringLiteral("°C");
    case ReportChartType::power: return QStringLiteral("W");
    case ReportChartType::energy:
    case ReportChartType::load: return QStringLiteral("%");
    case ReportChartType::thermal: return {};
    }
    return {};
}

std::optional<ReportChartType> fromRawValue(const QString& text)
{
    for (ReportChartType type : allCases) {
        if (rawValue(type) == text) {
            return type;
        }
    }
    return std::nullopt;
}

}  // namespace ReportChartTypes
