/*
 * Builds the raw-telemetry dump as a list of lines, joined with newlines at the end. The heading
 * comes from the profile and the blocks below it mostly from the sample; without a sample the text
 * ends after the heading with a waiting line. Optional figures pass through orDash(), which prints
 * "-" for what UnitFormat::finite() rejects, while the POWER block uses orZero() so that its total
 * can be summed.
 */
#include "diagnostics/RawTelemetryText.h"

#include <cmath>

#include "common/IdentityTexts.h"
#include "common/NumberFormat.h"
#include "common/UnitFormat.h"
#include "model/MetricTable.h"

namespace {

// What follows a figure of the metric: its unit in 7-bit text, "%" straight
// after the figure (" W", " C", "%").
QString plainSuffix(Metric metric)
{
    return UnitFormat::suffix(metricInfo(metric).plainUnitText(), UnitFormat::PercentSign::attached);
}

// The value with its decimals and suffix, or "-".
QString orDash(std::optional<double> value, int decimals, const QString& suffix = {})
{
    // The suffix is dropped along with the value, giving "-" and not "- W". A unit that the caller
    // appends itself, such as " GB", still follows the dash.
    const auto reading = UnitFormat::finite(value);
    return reading ? NumberFormat::fixed(*reading, decimals) + suffix : QStringLiteral("-");
}

// The value with its decimals and the metric's unit in 7-bit text, or "-".
QString orDash(std::optional<double> value, int decimals, Metric metric)
{
    return orDash(value, decimals, plainSuffix(metric));
}

// "CPU: " and the power with its decimals and unit.
QString powerFigure(Metric metric, double watts, int decimals)
{
    return metricInfo(metric).shortLabelText() + QStringLiteral(": ") + NumberFormat::fixed(watts, decimals) +
           plainSuffix(metric);
}

// For sums: a rejected reading counts as 0, so the POWER block can print 0.0 where the CPU block
// shows "-" for the same reading.
double orZero(std::optional<double> value)
{
    return UnitFormat::finite(value).value_or(0.0);
}

// Flattens the cores of all clusters of one kind into a single list, in cluster order; the cluster
// boundaries are lost.
QStringList coreCells(const std::vector<CPUClusterSample>& clusters, bool efficiency)
{
    QStringList cells;
    for (const CPUClusterSample& cluster : clusters) {
        if (cluster.isEfficiency != efficiency) {
            continue;
        }
        for (const CPUCoreSample& core : cluster.cores) {
            // A core that is down for more than 95% of the time gets a blank of four characters,
            // as wide as "3.20", so the columns stay aligned. At exactly 0.95 the frequency is
            // still shown.
            cells.append(core.downRatio > 0.95 ? QStringLiteral(" -  ") : orDash(core.frequencyGHz, 2));
        }
    }
    return cells;
}

}  // namespace

QStringList RawTelemetryText::coreLines(const std::vector<CPUClusterSample>& clusters)
{
    QStringList lines;
    const QStringList efficiency = coreCells(clusters, true);
    // A kind without cores gets no line at all, so the result may be empty.
    if (!efficiency.isEmpty()) {
        lines.append(QStringLiteral("  E: ") + efficiency.join(QLatin1Char(' ')));
    }
    const QStringList performance = coreCells(clusters, false);
    if (!performance.isEmpty()) {
        const QString joined = performance.join(QLatin1Char(' '));
        // Ten cells of four characters with nine spaces make 49 and fit on one line; eleven make
        // 54 and are split.
        if (joined.size() <= 50) {
            lines.append(QStringLiteral("  P: ") + joined);
        } else {
            // An odd count puts the extra core on the second line: eleven cores give five and six.
            const qsizetype half = performance.size() / 2;
            lines.append(QStringLiteral("  P: ") + performance.mid(0, half).join(QLatin1Char(' ')));
            // Five spaces, the width of "  P: ", keep the second half under the first.
            lines.append(QStringLiteral("     ") + performance.mid(half).join(QLatin1Char(' ')));
        }
    }
    return lines;
}

QString RawTelemetryText::dumpText(const RawTelemetryInput& input)
{
    // Static, so the reference below stays valid and the stand-by profile is built only once.
    static const SystemProfile noProfile;
    const SystemProfile& profile = input.profile != nullptr ? *input.profile : noProfile;

    QStringList lines;
    lines.append(QStringLiteral("  Kelvane Raw Telemetry"));
    lines.append(QStringLiteral("  ") + IdentityTexts::chipName(profile.chip) + QStringLiteral("  ") + profile.model +
                 QStringLiteral("  macOS ") + IdentityTexts::systemVersion(profile.operatingSystem));
    // A missing GPU core count prints as 0, unlike the memory size, which goes through orDash().
    lines.append(QStringLiteral("  CPU ") + NumberFormat::integer(profile.cpuCoreCount) +
                 QStringLiteral("-core  GPU ") + NumberFormat::integer(profile.gpuCoreCount.value_or(0)) +
                 QStringLiteral("-core  RAM ") + orDash(profile.totalMemoryGB, 0) + QStringLiteral(" GB"));
    lines.append(QString());

    // This check has to come before the temperatures are taken by reference from the sample.
    const MetricSample* s = input.shown;
    if (s == nullptr) {
        lines.append(QStringLiteral("  Waiting for data..."));
        return lines.join(QLatin1Char('\n'));
    }
    const TemperatureReading& t = s->temperatures;

    lines.append(QStringLiteral("  ") + (input.isRunning ? QStringLiteral("RUNNING") : QStringLiteral("IDLE")) +
                 QStringLiteral("  samples: ") + NumberFormat::integer(input.sampleCount) +
                 QStringLiteral("  thermal: ") + s->thermalState);
    lines.append(QString(60, QLatin1Char('-')));
    lines.append(QString());

    lines.append(QStringLiteral("  CPU"));
    lines.append(QStringLiteral("  Load: ") + orDash(s->cpuUsagePercent, 1, Metric::cpuLoad) +
                 QStringLiteral("  Freq: ") + orDash(s->averageCPUFrequencyGHz, 2, Metric::cpuFrequency) +
                 QStringLiteral("  Power: ") + orDash(s->cpuPowerWatts, 1, Metric::cpuPower) +
                 QStringLiteral("  Temp: ") + orDash(t.eCoreAvg, 0, Metric::eCoreTemperature));
    lines.append(coreLines(s->cpuClusters));
    lines.append(QString());

    lines.append(QStringLiteral("  GPU"));
    lines.append(QStringLiteral("  Load: ") + orDash(s->gpuUsagePercent, 1, Metric::gpuLoad) +
                 QStringLiteral("  Freq: ") + orDash(s->gpuFrequencyGHz, 2, Metric::gpuFrequency) +
                 QStringLiteral("  Power: ") + orDash(s->gpuPowerWatts, 1, Metric::gpuPower) +
                 QStringLiteral("  Temp: ") + orDash(t.gpuAvg, 0, Metric::gpuTemperature));
    // Metric::gpuLoad only supplies the unit here; the figures are the renderer's and the tiler's
    // own percentages.
    lines.append(QStringLiteral("  Renderer: ") + orDash(s->gpuRendererPercent, 1, Metric::gpuLoad) +
                 QStringLiteral("  Tiler: ") + orDash(s->gpuTilerPercent, 1, Metric::gpuLoad));
    lines.append(QString());

    lines.append(QStringLiteral("  NE"));
    // One active unit is enough for ACTIVE; an empty list of states reads IDLE.
    lines.append(QStringLiteral("  Status: ") +
                 (input.neUnitStates.contains(true) ? QStringLiteral("ACTIVE") : QStringLiteral("IDLE")) +
                 QStringLiteral("  Power: ") + orDash(s->nePowerWatts, 2, Metric::nePower));
    lines.append(QString());

    lines.append(QStringLiteral("  RAM"));
    // The percentage is worked out on the spot: 12 of 16 GB gives 75%. A total of 0 makes the
    // quotient infinite or NaN, which orDash() hands to finite() before anything is printed.
    lines.append(QStringLiteral("  ") + orDash(s->memoryUsedGB, 1) + QStringLiteral(" / ") +
                 orDash(profile.totalMemoryGB, 0) + QStringLiteral(" GB (") +
                 orDash(s->memoryUsedGB / profile.totalMemoryGB * 100.0, 0, QStringLiteral("%")) +
                 QStringLiteral(")  Free: ") + orDash(s->memoryFreeGB, 1) + QStringLiteral(" GB"));
    lines.append(QStringLiteral("  Swap: ") + orDash(s->swapUsedGB, 1) + QStringLiteral(" GB  Pressure: ") +
                 s->pressureLevel);
    lines.append(QString());

    const double c = orZero(s->cpuPowerWatts);
    const double g = orZero(s->gpuPowerWatts);
    const double n = orZero(s->nePowerWatts);
    lines.append(QStringLiteral("  POWER"));
    // The total adds the unrounded values, so it can differ from the sum of the printed ones:
    // 4.24, 3.24 and 0.04 W print as 4.2, 3.2 and 0.04, but the total 7.52 prints as 7.5.
    // Metric::packagePower lends only its unit; no package reading is used.
    lines.append(QStringLiteral("  ") + powerFigure(Metric::cpuPower, c, 1) + QStringLiteral("  ") +
                 powerFigure(Metric::gpuPower, g, 1) + QStringLiteral("  ") + powerFigure(Metric::nePower, n, 2) +
                 QStringLiteral("  Total: ") + NumberFormat::fixed(c + g + n, 1) + plainSuffix(Metric::packagePower));
    lines.append(QString());

    lines.append(QStringLiteral("  TEMPS"));
    lines.append(QStringLiteral("  E-Core  ") + orDash(t.eCoreAvg, 1, Metric::eCoreTemperature));
    lines.append(QStringLiteral("  P-Core  ") + orDash(t.pCoreAvg, 1, Metric::pCoreTemperature));
    lines.append(QStringLiteral("  GPU     ") + orDash(t.gpuAvg, 1, Metric::gpuTemperature));
    lines.append(QStringLiteral("  Package ") + orDash(t.packageTemp, 1, Metric::packageTemperature));
    // The empty last entry makes the joined text end with a newline.
    lines.append(QString());
    return lines.join(QLatin1Char('\n'));
}
