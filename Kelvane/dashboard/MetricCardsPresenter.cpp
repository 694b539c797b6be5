/*
 * Maps one sample, the machine's memory size and the Neural Engine's unit states and test rate to
 * the values of the four metric cards. present works out once whether privileged telemetry exists,
 * uses it to judge the Neural Engine's activity and passes it on for dimming. The remaining
 * functions are stateless rules for fractions, colour, bars and rate.
 */
#include "dashboard/MetricCardsPresenter.h"

#include <cmath>

#include "common/NumberFormat.h"
#include "common/UnitFormat.h"
#include "dashboard/DashboardPresenter.h"
#include "model/MetricTable.h"

namespace {

// The metric's figure as the cards write it: its compact decimals, a percent
// sign straight after the figure.
QString figure(Metric metric, std::optional<double> value)
{
    const MetricInfo& info = metricInfo(metric);
    return UnitFormat::reading(value, info.compactDecimals, info.unitText(), UnitFormat::PercentSign::attached);
}

LoadCard loadCard(double usagePercent, std::optional<double> powerWatts, Metric power,
                  std::optional<double> frequencyGHz, Metric frequency)
{
    // Usage arrives in percent and the track wants a fraction: 37.5 becomes 0.375, and 120 fills
    // the track at 1.
    return LoadCard{
        .fraction = MetricCardsPresenter::trackFraction(usagePercent / 100.0),
        .rows = {{QStringLiteral("Power:"), figure(power, powerWatts)},
                 {QStringLiteral("Freq (average):"), figure(frequency, frequencyGHz)}},
    };
}

}  // namespace

MetricCards MetricCardsPresenter::present(const MetricSample& sample, double totalMemoryGB,
                                          const QList<bool>& neUnitStates, std::optional<double> neInferencesPerSecond)
{
    const bool privileged = DashboardPresenter::hasPrivilegedTelemetry(&sample);
    const bool neActive = isNeuralEngineActive(sample.nePowerWatts, privileged, neUnitStates);
    return MetricCards{
        .ram = RamCard{.fraction = memoryUsedFraction(sample.memoryUsedGB, totalMemoryGB),
                       .pressure = sample.pressureLevel,
                       .pressureColour = pressureColour(sample.pressureLevel),
                       .freeText = UnitFormat::reading(sample.memoryFreeGB, 1, u"GB")},
        .cpu = loadCard(sample.cpuUsagePercent, sample.cpuPowerWatts, Metric::cpuPower, sample.averageCPUFrequencyGHz,
                        Metric::cpuFrequency),
        .gpu = loadCard(sample.gpuUsagePercent, sample.gpuPowerWatts, Metric::gpuPower, sample.averageGPUFrequencyGHz,
                        Metric::gpuFrequency),
        .neuralEngine = NeuralEngineCard{.bars = neuralEngineBars(neActive, neUnitStates),
                                         .powerText = figure(Metric::nePower, sample.nePowerWatts),
                                         .rateText = rateText(neInferencesPerSecond)},
        .hasPrivilegedTelemetry = privileged,
    };
}

double MetricCardsPresenter::trackFraction(double fraction)
{
    // NaN passes through std::min unreliably, so it is caught first; an infinite fraction gives an
    // empty track, not a full one.
    if (!std::isfinite(fraction) || fraction <= 0) {
        return 0;
    }
    return std::min(fraction, 1.0);
}

double MetricCardsPresenter::memoryUsedFraction(double memoryUsedGB, double totalMemoryGB)
{
    // Written as a negation so that a NaN total is caught along with zero and negative ones. 24 GB
    // used of 32 GB gives 0.75.
    if (!(totalMemoryGB > 0)) {
        return 0;
    }
    return trackFraction(memoryUsedGB / totalMemoryGB);
}

ColorRole MetricCardsPresenter::pressureColour(const QString& pressureLevel)
{
    // Unknown or empty text falls through to green.
    if (pressureLevel == QLatin1String("Critical")) {
        return ColorRole::red;
    }
    if (pressureLevel == QLatin1String("Urgent")) {
        return ColorRole::orange;
    }
    if (pressureLevel == QLatin1String("Warning")) {
        return ColorRole::yellow;
    }
    return ColorRole::green;
}

bool MetricCardsPresenter::isNeuralEngineActive(std::optional<double> nePowerWatts, bool hasPrivilegedTelemetry,
                                                const QList<bool>& neUnitStates)
{
    // A measured power outranks the unit states: a finite reading that does not count as busy
    // means inactive even when a unit is reported on.
    if (const auto power = UnitFormat::finite(nePowerWatts)) {
        return isNeuralEngineBusy(power);
    }
    if (!hasPrivilegedTelemetry) {
        return false;
    }
    return neUnitStates.contains(true);
}

std::vector<bool> MetricCardsPresenter::neuralEngineBars(bool active, const QList<bool>& neUnitStates)
{
    // Each bar needs both the overall activity and its own unit, so two units reported off stay
    // unlit even when the power says busy. Any other number of states gives one bar that follows
    // the activity alone.
    if (neUnitStates.size() == 2) {
        return {active && neUnitStates[0], active && neUnitStates[1]};
    }
    return {active};
}

std::optional<QString> MetricCardsPresenter::rateText(std::optional<double> inferencesPerSecond)
{
    // No rate, NaN and infinity all give no text, which differs from a rate of 0, shown as "0
    // inf/s".
    const auto rate = UnitFormat::finite(inferencesPerSecond);
    if (!rate) {
        return std::nullopt;
    }
    // std::llround rounds halves away from zero; rates beyond its range are not rates.
    if (std::fabs(*rate) >= 9.0e18) {
        return std::nullopt;
    }
    // 12.5 becomes "13 inf/s".
    return NumberFormat::integer(std::llround(*rate)) + QStringLiteral(" inf/s");
}
