#pragma once

// The menu-bar panel: the state text, nine labelled figures of the newest
// sample in four groups, and one button that starts, stops or cancels a
// test. Its Start makes no thermal check.

#include <QList>
#include <QString>

#include <optional>
#include <vector>

#include "common/MetricRowText.h"
#include "model/MetricSample.h"

enum class MenuBarAction { start, stop };

struct MenuBarPanel {
    QString stateText;       // "Running" or "Idle"
    bool isRunning = false;  // orange state text, else secondary
    // The figures in their four groups (separated by dividers); empty
    // without a sample.
    std::vector<std::vector<MetricRowText>> groups;
    // The button's label ("Cancel", "Stop", "Start"), or nothing when hidden.
    std::optional<QString> buttonTitle;

    friend bool operator==(const MenuBarPanel&, const MenuBarPanel&) = default;
};

struct MenuBarPanelInput {
    const MetricSample* latest = nullptr;
    bool isRunning = false;
    bool isPreparing = false;
    bool versionCheckDone = false;
    bool updateRequired = false;
    QList<bool> neUnitStates;
};

struct MenuBarPanelPresenter {
    static MenuBarPanel present(const MenuBarPanelInput& input);
    // "100%" or "0%": a finite Neural Engine power decides alone
    // (isNeuralEngineBusy); without one, a CPU power and a unit that is on.
    static QString neuralEngineLoad(const MetricSample* latest, const QList<bool>& neUnitStates);
    // Shown after the version check, with no required update, and with a sample.
    static bool showsButton(const MenuBarPanelInput& input);
    // Stop while a test runs or prepares, else Start.
    static MenuBarAction action(bool isRunning, bool isPreparing);
};
