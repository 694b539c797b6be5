/*
 * Shows the controls of a test in three columns: telemetry and thermal state on the left, a stack
 * of three pages in the middle, the action button on the right. The constructor builds the columns
 * once, and setState then copies a TestControlRowState into them, touching the costlier parts only
 * when they change. No layout manages the columns: applyWidths places them by hand, and fitHeight
 * sets the row's fixed height first when the status line or the note alters it. Clicks go out as
 * signals, and the row changes its look when the next state arrives.
 */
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

// Font and padding are the same in both cases, so a button keeps its size when the selection
// moves. The explicit std::optional is needed because a colour and std::nullopt have no common
// type for the conditional operator.
InlineButton::Look presetLook(bool selected)
{
    return InlineButton::Look{
        .font = Fonts::system(12, Fonts::semibold),
        .foreground = selected ? ui::TextStyle::primary() : ui::TextStyle::secondary(),
        .background = selected ? std::optional(ui::TextStyle::primary().withOpacity(0.1)) : std::nullopt,
        .padding = QMargins(14, 6, 14, 6),
    };
}

// Hands back the widget and, through the reference, its layout, so that the caller can fill it.
// The margins are zero because the row's own geometry sets the spacing at the edges.
QWidget* page(QWidget* parent, QBoxLayout*& layout, QBoxLayout::Direction direction, int spacing)
{
    auto* widget = new QWidget(parent);
    layout = new QBoxLayout(direction, widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return widget;
}

// A text centred across its page, added to the page's layout.
QLabel* centredLine(QBoxLayout* layout, const QFont& font, const ui::DynamicColor& color, QWidget* page)
{
    QLabel* label = ui::textLabel(QString(), font, color, page);
    label->setAlignment(Qt::AlignHCenter);
    layout->addWidget(label);
    return label;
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

    left_ = makeLeftColumn();
    // Middle: presets, preparation or clock.
    middle_ = new QStackedWidget(this);
    // The order of the pages is part of the contract with setState, which casts state.middle to
    // the index: presets are 0, preparation 1 and the clock 2.
    middle_->addWidget(makePresetsPage());
    middle_->addWidget(makePreparingPage());
    middle_->addWidget(makeClockPage());
    right_ = makeRightColumn();
    // The columns have no layout to place them, so they need a first geometry here.
    applyWidths();
}

// Left: raw telemetry and the thermal status.
QWidget* TestControlRow::makeLeftColumn()
{
    QBoxLayout* layout = nullptr;
    QWidget* column = page(this, layout, QBoxLayout::LeftToRight, 10);
    rawTelemetry_ = new InlineButton(QString(),
                                     InlineButton::Look{.symbol = QStringLiteral("waveform.path.ecg"),
                                                        .symbolSize = 13,
                                                        .symbolWeight = Fonts::medium,
                                                        .foreground = ui::TextStyle::primary(),
                                                        .background = ui::TextStyle::primary().withOpacity(0.06),
                                                        .cornerRadius = 6,
                                                        .fixedSize = QSize(28, 28)},
                                     column);
    rawTelemetry_->setToolTip(TestControlRowPresenter::rawTelemetryTooltip());
    connect(rawTelemetry_, &QAbstractButton::clicked, this, &TestControlRow::rawTelemetryClicked);
    layout->addWidget(rawTelemetry_);
    auto* thermal = new QHBoxLayout;
    thermal->setSpacing(4);
    thermal->addWidget(ui::textLabel(TestControlRowPresenter::thermalLabel(), Fonts::system(12, Fonts::medium),
                                     ui::TextStyle::secondary(), column));
    thermalState_ = ui::textLabel(QString(), Fonts::system(12, Fonts::bold), ui::SystemColor::green(), column);
    thermal->addWidget(thermalState_);
    layout->addLayout(thermal);
    layout->addStretch(1);
    return column;
}

// The duration presets in a row, with the status line under them.
QWidget* TestControlRow::makePresetsPage()
{
    QBoxLayout* layout = nullptr;
    QWidget* presets = page(middle_, layout, QBoxLayout::TopToBottom, 0);
    auto* presetRow = new QHBoxLayout;
    presetRow->setSpacing(6);
    presetRow->addStretch(1);
    for (const DurationPreset preset : DurationPreset::allCases()) {
        auto* button = new InlineButton(preset.label(), presetLook(false), presets);
        button->setObjectName(preset.id());
        // The preset is captured by value, since the loop variable is gone by the time of a click.
        connect(button, &QAbstractButton::clicked, this, [this, preset] { emit presetChosen(preset); });
        // Stored in the order of allCases(), which presetButton relies on to find a button by the
        // preset's value.
        presets_.push_back(button);
        presetRow->addWidget(button);
    }
    presetRow->addStretch(1);
    layout->addStretch(1);
    layout->addLayout(presetRow);
    statusLine_ = centredLine(layout, Fonts::system(11, Fonts::medium), ui::SystemColor::orange(), presets);
    statusLine_->setVisible(false);
    layout->addStretch(1);
    return presets;
}

// A spinner over the preparation's message, and the note under it, wrapped.
QWidget* TestControlRow::makePreparingPage()
{
    QBoxLayout* layout = nullptr;
    QWidget* preparing = page(middle_, layout, QBoxLayout::TopToBottom, 2);
    layout->addStretch(1);
    layout->addWidget(new Spinner(16, preparing), 0, Qt::AlignHCenter);
    preparingMessage_ = centredLine(layout, Fonts::system(11, Fonts::medium), ui::TextStyle::secondary(), preparing);
    preparingNote_ = centredLine(layout, Fonts::system(11, Fonts::medium), ui::SystemColor::orange(), preparing);
    preparingNote_->setWordWrap(true);
    preparingNote_->setVisible(false);
    layout->addStretch(1);
    // Kept because fitHeight asks this page's layout how tall the wrapped note makes it.
    preparingPage_ = preparing;
    return preparing;
}

// The running clock over its caption.
QWidget* TestControlRow::makeClockPage()
{
    QBoxLayout* layout = nullptr;
    QWidget* clock = page(middle_, layout, QBoxLayout::TopToBottom, 0);
    layout->addStretch(1);
    clock_ = centredLine(layout, Fonts::monospaced(24, Fonts::bold), ui::TextStyle::primary(), clock);
    elapsed_ = centredLine(layout, Fonts::system(11, Fonts::medium), ui::TextStyle::secondary(), clock);
    layout->addStretch(1);
    return clock;
}

// Right: the action button at the trailing edge.
QWidget* TestControlRow::makeRightColumn()
{
    QBoxLayout* layout = nullptr;
    QWidget* column = page(this, layout, QBoxLayout::LeftToRight, 0);
    layout->addStretch(1);
    action_ = new CapsuleButton(QString(), QString(), column);
    connect(action_, &QAbstractButton::clicked, this, [this] {
        // There is no action before the first setState, so an earlier click emits nothing. Reading
        // state_ at click time lets this one connection serve whichever action the button shows.
        if (state_) {
            emit actionClicked(state_->action);
        }
    });
    layout->addWidget(action_);
    return column;
}

InlineButton* TestControlRow::presetButton(DurationPreset preset) const
{
    // The preset's value must equal its position in allCases(); at() throws std::out_of_range for
    // a value beyond the list.
    return presets_.at(static_cast<std::size_t>(preset.value()));
}

ControlRowWidths TestControlRow::columnWidths() const
{
    return ControlRowWidths{double(left_->width()), double(middle_->width()), double(right_->width())};
}

// Copies a new state into the widgets. Plain texts are set each time, while the preset looks, the
// height and the action button are compared with the previous state first. On the first call there
// is no previous state, so the presets and the button are set up then.
void TestControlRow::setState(const TestControlRowState& state)
{
    if (state_ == state) {
        return;
    }
    // The new state is stored before the widgets change, and the old one is kept for the
    // comparisons below.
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
    // The status line doesn't wrap, so the tooltip gives the full text when the column is too
    // narrow for it.
    statusLine_->setToolTip(state.statusLine.value_or(QString()));
    setText(preparingNote_, state.preparingNote);
    const bool noteShown = !state.preparingNote.isEmpty();
    // For each line, isHidden equal to "should be shown" means its visibility has to flip. The
    // last condition covers a note that stays visible but changes its text, since the new text may
    // wrap to another number of lines and need another height.
    if (statusLine_->isHidden() == state.statusLine.has_value() || preparingNote_->isHidden() == noteShown ||
        (noteShown && previous && previous->preparingNote != state.preparingNote)) {
        statusLine_->setVisible(state.statusLine.has_value());
        preparingNote_->setVisible(noteShown);
        // Has to follow the two setVisible calls, because fitHeight reads isHidden to decide which
        // lines count.
        fitHeight();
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
        // Sets the look on the full list and not just on the old and new choice, so it needs no
        // knowledge of the previous selection.
        presetButton(preset)->setLook(presetLook(preset == selected));
    }
}

void TestControlRow::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Without the note the height doesn't depend on the width, and placing the columns is enough.
    if (preparingNote_->isHidden()) {
        applyWidths();
    } else {
        // fitHeight may resize the row and so lead back here. That settles, because the same width
        // gives the same height and setting an unchanged height causes no further resize.
        fitHeight();  // the note wraps anew at the new width
    }
}

// Works out the height from what is shown, then places the columns at it. The status line adds to
// the base, while the preparation page competes with it: from a base of 40 a status line gives 56,
// and a page that needs 70 raises that to 70.
void TestControlRow::fitHeight()
{
    int wanted = baseHeight_;
    if (!statusLine_->isHidden()) {
        wanted += statusLineHeight;
    }
    if (!preparingNote_->isHidden()) {
        // The middle column's width is computed afresh from the row's width, since the widget
        // itself may still have its old geometry. The cast truncates, so 0.6 would become 0; the
        // lower bound keeps the width handed to the layout positive.
        const int middle = std::max(1, static_cast<int>(TestControlRowPresenter::widths(width()).middle));
        // Asks the layout for its height at that width, which takes in the spinner, the message
        // and the wrapped lines of the note.
        wanted = std::max(wanted, preparingPage_->layout()->totalHeightForWidth(middle));
    }
    setFixedHeight(wanted);
    applyWidths();
}

// Spreads the columns across the row at its present height. If the widths were 200, 300 and 200
// with a gap of 10, the columns would start at 0, 210 and 520. A change of height needs this call
// too, as the columns take theirs from the row.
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
