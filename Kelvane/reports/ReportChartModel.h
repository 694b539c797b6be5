#pragma once

// Everything one report chart shows, worked out from the report alone: the
// marks and axes, the transition list of the header, the legend and the
// footer's machine description. No widgets: it can be built on any thread,
// and the chart view only lays it out.

#include <QString>

#include <optional>
#include <vector>

#include "model/ReportData.h"
#include "reports/BatteryBlock.h"
#include "reports/ReportChartType.h"
#include "reports/ReportLegend.h"
#include "reports/ReportSeries.h"
#include "common/MacModelEntry.h"

struct ReportChartModel {
    ReportChartType type = ReportChartType::frequency;
    // The marks, the transition rules and both axes; its transitions are also
    // the header's list (none on the Thermal State chart).
    ReportChartContent content;
    // The legend: the series entries (Frequency, Temperatures, Power, Load),
    // the state shares (Thermal State), or the Energy chart's blocks: the
    // System Power lines, present when a sample has a reading (empty when
    // its statistics are missing), and the battery's pairs.
    std::vector<LegendEntry> entries;
    std::vector<ThermalShare> shares;
    std::optional<std::vector<LabeledValue>> systemPower;
    std::vector<LabeledValue> battery;
    QString specLine;

    static ReportChartModel build(ReportChartType type, const ReportData& data,
                                  const std::optional<MacModelEntry>& catalogueRow);
};
