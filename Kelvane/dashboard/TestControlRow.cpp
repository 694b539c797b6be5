#include "dashboard/TestControlRow.h"

#include <algorithm>

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QResizeEvent>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "ui/TextLabel.h"
#include "ui/CapsuleButton.h"
#include "ui/Fonts.h"
#include "ui/InlineButton.h"
#include "ui/Palette.h"
#include "ui/Spinner.h"

namespace {

// The row's height without and with the status line under the presets.
constexpr int rowHeight = 36;
constexpr int statusLineHeight = 16;

InlineButton::Look presetLook(bool selected)
{
    return InlineButton::Look{
        .font = Fonts::system(12, Fonts::semibold),
        .foreground = selected ? ui::TextStyle::primary() : ui::TextStyle::secondary(),
        .background = selected ? std::optional(ui::TextStyle::primary().withOpacity(0.1)) : std::nullopt,
        .padding = QMargins(14, 6, 14, 6),
    };
}

QWidget* page(QWidget* parent, QBoxLayout*& layout, QBoxLayout::Direction direction, int spacing)
{
    auto* widget = new QWidget(parent);
    layout = new QBoxLayout(direction, widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return widget;
}

}  // namespace

TestControlRow::TestControlRow(QWidget* parent)
    : QWidget(parent)
{
    // The columns are placed by hand at the presenter's widths, so the row
    // never holds the window at its last width.
    // The running clock stacks a 24 px figure over its caption: the row is
    // never lower than the two lines.
    baseHeight_ = std::max(rowHeight, QFontMetrics(Fonts::monospaced(24, Fonts::bold)).height() +
                                          QFontMetrics(Fonts::system(11, Fonts::medium)).height());
    setFixedHeight(baseHeight_);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

    // Left: raw telemetry and the thermal status.
    QBoxLayout* leftLayout = nullptr;
    left_ = page(this, leftLayout, QBoxLayout::LeftToRight, 10);
    rawTelemetry_ = new InlineButton(QString(),
                                     InlineButton::Look{.symbol = QStringLiteral("waveform.path.ecg"),
                                                        .symbolSize = 13,
                                                        .symbolWeight = Fonts::medium,
                                                        .foreground = ui::TextStyle::primary(),
                                                        .background = ui::TextStyle::primary().withOpacity(0.06),
                                                        .cornerRadius = 6,
                                                        .fixedSize = QSize(28, 28)},
                                     left_);
    rawTelemetry_->setToolTip(TestControlRowPresenter::rawTelemetryTooltip());
    connect(rawTelemetry_, &QAbstractButton::clicked, this, &TestControlRow::rawTelemetryClicked);
    leftLayout->addWidget(rawTelemetry_);
    auto* thermal = new QHBoxLayout;
    thermal->setSpacing(4);
    thermal->addWidget(ui::textLabel(TestControlRowPresenter::thermalLabel(), Fonts::system(12, Fonts::medium),
                                     ui::TextStyle::secondary(), left_));
    thermalState_ = ui::textLabel(QString(), Fonts::system(12, Fonts::bold), ui::SystemColor::green(), left_);
    thermal->addWidget(thermalState_);
    leftLayout->addLayout(thermal);
    leftLayout->addStretch(1);

    // Middle: presets, preparation or clock.
    middle_ = new QStackedWidget(this);
    QBoxLayout* presetsLayout = nullptr;
    QWidget* presets = page(middle_, presetsLayout, QBoxLayout::TopToBottom, 0);
    auto* presetRow = new QHBoxLayout;
    presetRow->setSpacing(6);
    presetRow->addStretch(1);
    for (const DurationPreset preset : DurationPreset::allCases()) {
        auto* button = new InlineButton(preset.label(), presetLook(false), presets);
        button->setObjectName(preset.id());
        connect(button, &QAbstractButton::clicked, this, [this, preset] { emit presetChosen(preset); });
        presets_.push_back(button);
        presetRow->addWidget(button);
    }
    presetRow->addStretch(1);
    presetsLayout->addStretch(1);
    presetsLayout->addLayout(presetRow);
    statusLine_ = ui::textLabel(QString(), Fonts::system(11, Fonts::medium), ui::SystemColor::orange(), presets);
    statusLine_->setAlignment(Qt::AlignHCenter);
    statusLine_->setVisible(false);
    presetsLayout->addWidget(statusLine_);
    presetsLayout->addStretch(1);
    middle_->addWidget(presets);

    QBoxLayout* preparingLayout = nullptr;
    QWidget* preparing = page(middle_, preparingLayout, QBoxLayout::TopToBottom, 2);
    preparingLayout->addStretch(1);
    preparingLayout->addWidget(new Spinner(16, preparing), 0, Qt::AlignHCenter);
    preparingMessage_ =
        ui::textLabel(QString(), Fonts::system(11, Fonts::medium), ui::TextStyle::secondary(), preparing);
    preparingMessage_->setAlignment(Qt::AlignHCenter);
    preparingLayout->addWidget(preparingMessage_);
    preparingLayout->addStretch(1);
    middle_->addWidget(preparing);

    QBoxLayout* clockLayout = nullptr;
    QWidget* clock = page(middle_, clockLayout, QBoxLayout::TopToBottom, 0);
    clockLayout->addStretch(1);
    clock_ = ui::textLabel(QString(), Fonts::monospaced(24, Fonts::bold), ui::TextStyle::primary(), clock);
    clock_->setAlignment(Qt::AlignHCenter);
    elapsed_ = ui::textLabel(QString(), Fonts::system(11, Fonts::medium), ui::TextStyle::secondary(), clock);
    elapsed_->setAlignment(Qt::AlignHCenter);
    clockLayout->addWidget(clock_);
    clockLayout->addWidget(elapsed_);
    clockLayout->addStretch(1);
    middle_->addWidget(clock);

    // Right: the action button at the trailing edge.
    QBoxLayout* rightLayout = nullptr;
    right_ = page(this, rightLayout, QBoxLayout::LeftToRight, 0);
    rightLayout->addStretch(1);
    action_ = new CapsuleButton(QString(), QString(), right_);
    connect(action_, &QAbstractButton::clicked, this, [this] {
        if (state_) {
            emit actionClicked(state_->action);
        }
    });
    rightLayout->addWidget(action_);

    applyWidths();
}

InlineButton* TestControlRow::presetButton(DurationPreset preset) const
{
    return presets_.at(static_cast<std::size_t>(preset.value()));
}

ControlRowWidths TestControlRow::columnWidths() const
{
    return ControlRowWidths{double(left_->width()), double(middle_->width()), double(right_->width())};
}

void TestControlRow::setState(const TestControlRowState& state)
{
    if (state_ == state) {
        return;
    }
    const std::optional<TestControlRowState> previous = std::exchange(state_, state);
    using ui::setText;

    setText(thermalState_, state.thermalState);
    ui::setTextColor(thermalState_, Palette::color(state.thermalColour));
    middle_->setCurrentIndex(static_cast<int>(state.middle));
    setText(preparingMessage_, state.preparingMessage);
    setText(clock_, state.clockText);
    setText(elapsed_, state.elapsedText);
    if (!previous || !(previous->selectedDurationPreset == state.selectedDurationPreset)) {
        showPresetSelection(state.selectedDurationPreset);
    }
    setText(statusLine_, state.statusLine.value_or(QString()));
    statusLine_->setToolTip(state.statusLine.value_or(QString()));
    if (statusLine_->isHidden() == state.statusLine.has_value()) {
        statusLine_->setVisible(state.statusLine.has_value());
        setFixedHeight(state.statusLine ? baseHeight_ + statusLineHeight : baseHeight_);
        applyWidths();
    }
    if (!previous || previous->action != state.action) {
        const TestActionButton button = TestControlRowPresenter::button(state.action);
        action_->setSymbol(button.symbol, button.boldSymbol ? Fonts::bold : Fonts::regular);
        action_->setTitle(button.title);
        switch (button.look) {
        case TestActionButton::Look::redCapsule: action_->setCapsuleLook(ui::SystemColor::red()); break;
        case TestActionButton::Look::secondaryCapsule: action_->setCapsuleLook(ui::TextStyle::secondary()); break;
        case TestActionButton::Look::accent: action_->setAccentLook(); break;
        }
    }
}

void TestControlRow::showPresetSelection(DurationPreset selected)
{
    for (const DurationPreset preset : DurationPreset::allCases()) {
        presetButton(preset)->setLook(presetLook(preset == selected));
    }
}

void TestControlRow::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    applyWidths();
}

void TestControlRow::applyWidths()
{
    const ControlRowWidths widths = TestControlRowPresenter::widths(width());
    const double gap = TestControlRowPresenter::columnGap;
    const auto place = [this](QWidget* column, double x, double w) {
        column->setGeometry(QRectF(x, 0, w, height()).toRect());
    };
    place(left_, 0, widths.left);
    place(middle_, widths.left + gap, widths.middle);
    place(right_, widths.left + gap + widths.middle + gap, widths.right);
}
