/*
 * Shows the presenter's panel in widgets and passes button clicks on to the test commands. The
 * constructor builds the fixed parts, connects the change signals of the telemetry and the test
 * control to refresh(), and calls it once for the first state. Each refresh() reads both faces
 * anew, has the presenter make a complete panel and writes it into the labels. The figure rows
 * come from buildFigures(), and values_ links them to later panels by position alone.
 */
#include "menubar/MenuBarView.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "session/faces/LiveTelemetry.h"
#include "session/faces/TestControl.h"
#include "ui/Divider.h"
#include "ui/TextLabel.h"
#include "ui/Fonts.h"

namespace {

// A separator line with 4 px above and below.
QWidget* paddedDivider(QWidget* parent)
{
    auto* holder = new QWidget(parent);
    auto* layout = new QVBoxLayout(holder);
    layout->setContentsMargins(0, 4, 0, 4);
    layout->addWidget(ui::divider(Qt::Horizontal, 1.0, holder));
    return holder;
}

}  // namespace

MenuBarView::MenuBarView(const LiveTelemetry& telemetry, const TestControl& tests, TestCommands& commands,
                         QWidget* parent)
    : QWidget(parent)
    , telemetry_(telemetry)
    , tests_(tests)
    , commands_(commands)
{
    setFixedWidth(panelWidth);
    auto* column = new QVBoxLayout(this);
    column->setSpacing(4);

    auto* title = new QHBoxLayout;
    QFont headline = Fonts::system(13, Fonts::semibold);
    title->addWidget(ui::textLabel(QStringLiteral("Kelvane"), headline, ui::TextStyle::primary(), this));
    title->addStretch(1);
    state_ = ui::textLabel(QString(), Fonts::system(11, Fonts::medium), ui::TextStyle::secondary(), this);
    title->addWidget(state_);
    column->addLayout(title);

    figures_ = new QWidget(this);
    figuresLayout_ = new QVBoxLayout(figures_);
    figuresLayout_->setContentsMargins(0, 0, 0, 0);
    figuresLayout_->setSpacing(4);
    column->addWidget(figures_);
    figures_->setVisible(false);

    buttonBlock_ = new QWidget(this);
    auto* buttonLayout = new QVBoxLayout(buttonBlock_);
    buttonLayout->setContentsMargins(0, 0, 0, 0);
    buttonLayout->setSpacing(4);
    buttonLayout->addWidget(paddedDivider(buttonBlock_));
    button_ = new QPushButton(buttonBlock_);
    buttonLayout->addWidget(button_);
    column->addWidget(buttonBlock_);
    buttonBlock_->setVisible(false);
    connect(button_, &QPushButton::clicked, this, [this] {
        // The choice is made from the test control's state at the moment of the click, not from
        // the button's text.
        if (MenuBarPanelPresenter::action(tests_.isRunning(), tests_.isPreparing()) == MenuBarAction::stop) {
            commands_.stopTest();
        } else {
            commands_.startTest();
        }
    });

    connect(&telemetry_, &LiveTelemetry::samplesChanged, this, &MenuBarView::refresh);
    // One loop can serve the three signals because their member pointers have the same type.
    for (auto changed :
         {&TestControl::isRunningChanged, &TestControl::isPreparingChanged, &TestControl::versionCheckDoneChanged}) {
        connect(&tests_, changed, this, &MenuBarView::refresh);
    }
    connect(&telemetry_, &LiveTelemetry::neUnitStatesChanged, this, &MenuBarView::refresh);
    // Has to come last: refresh() writes to the state label, the figures and the button, which
    // have no value until they are created above.
    refresh();
}

void MenuBarView::setUpdateRequired(bool required)
{
    // The update flag arrives by this call and not by a signal the view is connected to, so a
    // change has to trigger the refresh here.
    if (updateRequired_ != required) {
        updateRequired_ = required;
        refresh();
    }
}

void MenuBarView::refresh()
{
    const MenuBarPanel panel = MenuBarPanelPresenter::present({.latest = telemetry_.latestSample(),
                                                               .isRunning = tests_.isRunning(),
                                                               .isPreparing = tests_.isPreparing(),
                                                               .versionCheckDone = tests_.versionCheckDone(),
                                                               .updateRequired = updateRequired_,
                                                               .neUnitStates = telemetry_.neUnitStates()});
    ui::setText(state_, panel.stateText);
    ui::setTextColor(state_, panel.isRunning ? ui::SystemColor::orange() : ui::TextStyle::secondary());

    // Runs once, at the first panel with figures, since values_ is never emptied. The row captions
    // are set only then; later refreshes change just the values.
    if (values_.empty() && !panel.groups.empty()) {
        buildFigures(panel.groups);
    }
    // Counts through the groups in the order buildFigures() filled values_. With groups of 3, 3, 2
    // and 1 rows, GPU power is the second row of the second group and has index 4.
    std::size_t index = 0;
    for (const auto& group : panel.groups) {
        for (const MetricRowText& row : group) {
            if (index < values_.size()) {
                ui::setText(values_[index], row.value);
            }
            ++index;
        }
    }
    // True when the present state is the wrong one: hidden with figures to show, or shown without.
    // isHidden() tells the widget's own setting, whereas isVisible() would also be false while the
    // whole panel is closed.
    if (figures_->isHidden() == !panel.groups.empty()) {
        figures_->setVisible(!panel.groups.empty());
    }
    // Without a title the button keeps its old text, which is not seen because the block around it
    // is hidden below.
    if (panel.buttonTitle) {
        button_->setText(*panel.buttonTitle);
    }
    if (buttonBlock_->isHidden() == panel.buttonTitle.has_value()) {
        buttonBlock_->setVisible(panel.buttonTitle.has_value());
    }
    panel_ = panel;
}

void MenuBarView::buildFigures(const std::vector<std::vector<MetricRowText>>& groups)
{
    for (const auto& group : groups) {
        // Every group starts with a divider, the first one too, which sets it off from the title
        // line.
        figuresLayout_->addWidget(paddedDivider(figures_));
        for (const MetricRowText& row : group) {
            auto* line = new QHBoxLayout;
            line->addWidget(
                ui::textLabel(row.label, Fonts::system(11, Fonts::medium), ui::TextStyle::secondary(), figures_));
            line->addStretch(1);
            QLabel* value =
                ui::textLabel(QString(), Fonts::monospaced(11, Fonts::semibold), ui::TextStyle::primary(), figures_);
            line->addWidget(value);
            // The order of these entries is what refresh() relies on to find the label for a
            // figure.
            values_.push_back(value);
            figuresLayout_->addLayout(line);
        }
    }
}
