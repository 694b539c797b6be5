#include "menubar/MenuBarPanelPresenter.h"

#include "dashboard/ReadingText.h"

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
            {{QStringLiteral("CPU Load:"), ReadingText::percent(s->cpuUsagePercent)},
             {QStringLiteral("CPU Power:"), ReadingText::watts(s->cpuPowerWatts)},
             {QStringLiteral("CPU Freq:"), ReadingText::gigahertz(s->averageCPUFrequencyGHz)}},
            {{QStringLiteral("GPU Load:"), ReadingText::percent(s->gpuUsagePercent)},
             {QStringLiteral("GPU Power:"), ReadingText::watts(s->gpuPowerWatts)},
             {QStringLiteral("GPU Freq:"), ReadingText::gigahertz(s->averageGPUFrequencyGHz)}},
            {{QStringLiteral("NE Load:"), neuralEngineLoad(s, input.neUnitStates)},
             {QStringLiteral("NE Power:"), ReadingText::watts(s->nePowerWatts)}},
            {{QStringLiteral("Thermal:"), s->thermalState}},
        };
    }
    if (showsButton(input)) {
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
        if (const auto power = ReadingText::finite(latest->nePowerWatts)) {
            active = *power > 0.01;
        } else if (ReadingText::finite(latest->cpuPowerWatts)) {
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
