/*
 * Turns a report into the texts of the Energy legend and of the footer's machine line. Battery
 * levels pass through figures() and are then worded by batteryValues(); system power passes from
 * systemPowerValues() to systemPowerStats() in the same way. specLine() stands apart and needs
 * only the machine's profile and an optional catalogue row.
 */
#include "reports/BatteryBlock.h"

#include "common/NumberFormat.h"
#include "history/WholeNumber.h"
#include "reports/ReportLegend.h"
#include "reports/ReportTexts.h"

namespace BatteryBlock {

BatteryFigures figures(const ReportData& report)
{
    BatteryFigures result;
    bool seen = false;
    for (const MetricSample& sample : report.samples) {
        // Samples without a level are skipped, so start and end come from the first and last
        // samples that have one. A single level sets both, which gives a drain of 0.
        if (sample.batteryPercent) {
            if (!seen) {
                result.start = *sample.batteryPercent;
                seen = true;
            }
            result.end = *sample.batteryPercent;
        }
    }
    // A fall from 80 to 77 % over 600 displayed seconds is a drain of 3 in 10 minutes, or 0.3 % a
    // minute, and 100 / 0.3 truncates to 333 minutes of full load.
    const double minutes = report.summary.displayDurationSeconds / 60;
    result.drain = result.start - result.end;
    result.drainPerMinute = minutes > 0 ? result.drain / minutes : 0;
    // A level that held or rose gives no rate to project from, and this test also keeps the
    // division away from zero.
    if (result.drainPerMinute > 0) {
        result.fullLoadMinutes = WholeNumber::truncated(100 / result.drainPerMinute);
    }
    return result;
}

std::vector<LabeledValue> batteryValues(const BatteryFigures& figures)
{
    const auto percent = [](double value, int decimals) {
        return NumberFormat::fixed(value, decimals) + QStringLiteral(" %");
    };
    std::vector<LabeledValue> values{
        {QStringLiteral("Start"), percent(figures.start, 1)},
        {QStringLiteral("Drain"), percent(figures.drain, 1)},
        {QStringLiteral("Drain/minute"), percent(figures.drainPerMinute, 2)},
    };
    // The line is added before "End" so that the legend keeps its order. 333 minutes read as
    // "5:33", and 305 minutes as "5:05" through the padding zero.
    if (figures.fullLoadMinutes) {
        const std::int64_t minutes = *figures.fullLoadMinutes % 60;
        values.push_back({QStringLiteral("Full-load battery life"),
                          NumberFormat::integer(*figures.fullLoadMinutes / 60) + QLatin1Char(':') +
                              (minutes < 10 ? QStringLiteral("0") : QString()) + NumberFormat::integer(minutes)});
    }
    values.push_back({QStringLiteral("End"), percent(figures.end, 1)});
    return values;
}

// Samples without a reading leave no gap, so a position in the result does not tell which sample
// it came from.
std::vector<double> systemPowerValues(const ReportData& report)
{
    std::vector<double> values;
    for (const MetricSample& sample : report.samples) {
        if (sample.systemPowerWatts) {
            values.push_back(*sample.systemPowerWatts);
        }
    }
    return values;
}

std::vector<LabeledValue> systemPowerStats(const std::vector<double>& values)
{
    const std::optional<SeriesStats> stats = ReportLegend::statistics(values);
    if (!stats) {
        return {};
    }
    return ReportLegend::statLines(ReportChartType::power, *stats);
}

QString specLine(const SystemProfile& profile, const std::optional<MacModelEntry>& catalogueRow)
{
    std::optional<int> neCores = profile.neCoreCount;
    // The profile's own count wins, and the catalogue only fills a gap. The GPU count below has no
    // such fallback.
    if (!neCores && catalogueRow) {
        neCores = catalogueRow->ne_cores;
    }
    const QStringList parts{
        catalogueRow ? catalogueRow->name : profile.model,
        ReportTexts::chipWithoutApple(profile.chip),
        NumberFormat::fixed(profile.totalMemoryGB, 0) + QStringLiteral("GB RAM"),
        NumberFormat::integer(profile.cpuCoreCount) + QStringLiteral("C CPU"),
        profile.gpuCoreCount ? NumberFormat::integer(*profile.gpuCoreCount) + QStringLiteral("C GPU")
                             : QStringLiteral("GPU"),
        neCores ? NumberFormat::integer(*neCores) + QStringLiteral("C NE") : QStringLiteral("NE"),
    };
    return parts.join(QStringLiteral(" – "));
}

}  // namespace BatteryBlock
