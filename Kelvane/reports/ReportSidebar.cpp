/*
 * Turns a finished report into the sidebar's rows: which charts to list, the stability figures and
 * the machine facts. The functions keep no state and work from their arguments alone, so the view
 * can call them in any order and hold on to the results.
 */
#include "reports/ReportSidebar.h"

#include <algorithm>

#include "common/NumberFormat.h"
#include "history/StabilityScore.h"
#include "reports/ReportTexts.h"

namespace ReportSidebar {

std::vector<ReportChartType> availableCharts(const ReportData& report)
{
    // One sample with a battery level is enough to list Energy; a report without samples has none
    // and loses the row.
    const bool hasBattery = std::any_of(report.samples.begin(), report.samples.end(),
                                        [](const MetricSample& sample) { return sample.batteryPercent.has_value(); });
    std::vector<ReportChartType> charts;
    for (ReportChartType type : ReportChartTypes::allCases) {
        if (type != ReportChartType::energy || hasBattery) {
            charts.push_back(type);
        }
    }
    return charts;
}

std::vector<StabilityRow> stabilityRows(const std::vector<MetricSample>& samples)
{
    const ComponentStability stability = componentStabilities(samples);
    // The colour comes from the unrounded percentage: 94.96 reads "95.0%" in the gauge but is
    // below 95, so it is yellow.
    const auto row = [](const char* label, double percent, int decimals) {
        return StabilityRow{QString::fromLatin1(label), percent,
                            NumberFormat::fixed(percent, decimals) + QLatin1Char('%'),
                            ReportTexts::scoreColor(percent)};
    };
    // The overall figure has to stay first, as ReportView draws row 0 as the gauge.
    return {
        row("Stability", stability.overall(), 1), row("P-Core", stability.pCore, 0),
        row("E-Core", stability.eCore, 0),        row("GPU", stability.gpu, 0),
        row("NE", stability.neuralEngine, 0),
    };
}

std::vector<FactRow> factRows(const ReportData& report, const std::optional<MacModelEntry>& catalogueRow)
{
    return {
        {QStringLiteral("Machine"), catalogueRow ? catalogueRow->name : report.profile.model},
        {QStringLiteral("Chip"), ReportTexts::chipWithoutApple(report.profile.chip)},
        {QStringLiteral("Duration"), ReportTexts::reportDurationText(report.summary.displayDurationSeconds)},
    };
}

}  // namespace ReportSidebar
