/*
 * Turns one snapshot of the session into the texts the menu-bar panel shows, with no widgets and
 * no state kept between calls. The view passes its input to present(), which fills the groups only
 * when there is a sample and asks showsButton() whether a button title is due. A click goes
 * through action(), which works from the same two flags as the title.
 */
#include "menubar/MenuBarPanelPresenter.h"

#include "common/UnitFormat.h"
#include "model/MetricTable.h"

namespace {

// "CPU Power:" and the figure with its compact decimals, a percent sign
// straight after the figure.
MetricRowText row(Metric metric, std::optional<double> value)
{
    const MetricInfo& info = metricInfo(metric);
    return {info.labelText() + QLatin1Char(':'),
            UnitFormat::reading(value, info.compactDecimals, info.unitText(), UnitFormat::PercentSign::attached)};
}

}  // namespace

MenuBarPanel MenuBarPanelPresenter::present(const MenuBarPanelInput& input)
{
    MenuBarPanel panel{
        .stateText = input.isRunning ? QStringLiteral("Running") : QStringLiteral("Idle"),
        .isRunning = input.isRunning,
        .groups = {},
        .buttonTitle = std::nullopt,
    };
    if (const MetricSample* s = input.latest) {
        panel.groups = {
            {row(Metric::cpuLoad, s->cpuUsagePercent), row(Metric::cpuPower, s->cpuPowerWatts),
             row(Metric::cpuFrequency, s->averageCPUFrequencyGHz)},
            {row(Metric::gpuLoad, s->gpuUsagePercent), row(Metric::gpuPower, s->gpuPowerWatts),
             row(Metric::gpuFrequency, s->averageGPUFrequencyGHz)},
            {{metricInfo(Metric::neLoad).labelText() + QLatin1Char(':'), neuralEngineLoad(s, input.neUnitStates)},
             row(Metric::nePower, s->nePowerWatts)},
            {{QStringLiteral("Thermal:"), s->thermalState}},
        };
    }
    if (showsButton(input)) {
        // Preparing is tested first, so it wins when both flags are set. "Cancel" and "Stop" both
        // correspond to MenuBarAction::stop in action().
        panel.buttonTitle = input.isPreparing ? QStringLiteral("Cancel")
                            : input.isRunning ? QStringLiteral("Stop")
                                              : QStringLiteral("Start");
    }
    return panel;
}

QString MenuBarPanelPresenter::neuralEngineLoad(const MetricSample* latest, const QList<bool>& neUnitStates)
{
    bool active = false;
    if (latest != nullptr) {
        // A finite power ends the decision even when it is too low to count as busy; unit states
        // that are on can't turn the result to "100%" then.
        if (const auto power = UnitFormat::finite(latest->nePowerWatts)) {
            active = isNeuralEngineBusy(power);
        } else if (UnitFormat::finite(latest->cpuPowerWatts)) {
            // With no units listed, contains() is false and the load reads "0%".
            active = neUnitStates.contains(true);
        }
    }
    return active ? QStringLiteral("100%") : QStringLiteral("0%");
}

bool MenuBarPanelPresenter::showsButton(const MenuBarPanelInput& input)
{
    return input.versionCheckDone && !input.updateRequired && input.latest != nullptr;
}

MenuBarAction MenuBarPanelPresenter::action(bool isRunning, bool isPreparing)
{
    return isRunning || isPreparing ? MenuBarAction::stop : MenuBarAction::start;
}
