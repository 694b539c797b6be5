#pragma once

// What the report window's sidebar shows: the charts it lists, the stability
// gauge and the four component figures (the one stability computation of the
// history), and three facts about the machine.

#include <QString>

#include <optional>
#include <vector>

#include "model/ColorRole.h"
#include "model/ReportData.h"
#include "reports/ReportChartType.h"
#include "common/MacModelEntry.h"

struct StabilityRow {
    QString label;  // "Stability", "P-Core", "E-Core", "GPU", "NE"
    double percent = 0;
    QString text;                        // "%.1f%%" for the gauge, "%.0f%%" for a component
    ColorRole color = ColorRole::green;  // from the unrounded value
};

struct FactRow {
    QString label;
    QString value;
};

namespace ReportSidebar {

// The six charts in order, without Energy when no sample has a battery level.
std::vector<ReportChartType> availableCharts(const ReportData& report);

// The gauge first, then P-Core, E-Core, GPU and NE.
std::vector<StabilityRow> stabilityRows(const std::vector<MetricSample>& samples);

// "Machine" (catalogue name, else the model identifier), "Chip" (without
// "Apple "), "Duration" (the report's duration text).
std::vector<FactRow> factRows(const ReportData& report, const std::optional<MacModelEntry>& catalogueRow);

}  // namespace ReportSidebar
