/*
 * Works out the marks and axes for one chart type, then fills only the legend fields that type
 * uses; the others keep their empty defaults.
 */
#include "reports/ReportChartModel.h"

ReportChartModel ReportChartModel::build(ReportChartType type, const ReportData& data,
                                         const std::optional<MacModelEntry>& catalogueRow)
{
    ReportChartModel model{.type = type, .content = ReportSeries::content(type, data)};
    switch (type) {
    case ReportChartType::thermal: model.shares = ReportLegend::thermalShares(data.samples); break;
    case ReportChartType::energy: {
        const std::vector<double> system = BatteryBlock::systemPowerValues(data);
        // Left unset without readings, so the view drops the whole System Power block.
        if (!system.empty()) {
            model.systemPower = BatteryBlock::systemPowerStats(system);
        }
        // Order matters: the legend shows the first value on top and the last at the bottom.
        model.battery = BatteryBlock::batteryValues(BatteryBlock::figures(data));
        break;
    }
    default: model.entries = ReportLegend::entries(type, data.samples); break;
    }
    model.specLine = BatteryBlock::specLine(data.profile, catalogueRow);
    return model;
}
