#pragma once

// The menu-bar panel, 220 px wide: "Kelvane" with the state text, the
// newest sample's nine figures in four groups, and one button that starts,
// stops or cancels a test (no thermal check). The figure rows are made when
// the first sample arrives and then only rewritten. It follows the live
// telemetry and the test control, the two faces of the session it reads,
// and starts and stops tests through the test commands.

#include <QWidget>

#include <optional>
#include <vector>

#include "menubar/MenuBarPanelPresenter.h"

class LiveTelemetry;
class QLabel;
class QPushButton;
class QVBoxLayout;
class TestCommands;
class TestControl;

class MenuBarView : public QWidget {
    Q_OBJECT

public:
    static constexpr int panelWidth = 220;

    MenuBarView(const LiveTelemetry& telemetry, const TestControl& tests, TestCommands& commands,
                QWidget* parent = nullptr);

    // Whether an update is required (the update gate's answer); the button
    // hides while one is.
    void setUpdateRequired(bool required);

    const MenuBarPanel& panel() const { return panel_; }
    QPushButton* button() const { return button_; }
    QLabel* stateLabel() const { return state_; }

private:
    void refresh();
    void buildFigures(const std::vector<std::vector<MetricRowText>>& groups);

    const LiveTelemetry& telemetry_;
    const TestControl& tests_;
    TestCommands& commands_;
    bool updateRequired_ = false;
    MenuBarPanel panel_;
    QLabel* state_;
    QWidget* figures_;
    QVBoxLayout* figuresLayout_;
    std::vector<QLabel*> values_;
    QWidget* buttonBlock_;
    QPushButton* button_;
};
