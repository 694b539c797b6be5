/*
 * Builds the widgets shown around a request for sensor access and while the first data is awaited,
 * as centred columns of spinners, symbols, texts and buttons. Button clicks leave the panels as
 * signals, and setters show or hide the optional rows, so the decision when to show them stays
 * with the caller. The failure line keeps the full reason apart from the text it displays, which
 * lets it shorten that text afresh at each resize. Child widgets have their panel as parent and
 * are deleted with it.
 */
#include "dashboard/AccessPanels.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "dashboard/AccessPanelState.h"
#include "dashboard/DashboardPresenter.h"
#include "ui/Symbols.h"
#include "ui/TextLabel.h"
#include "ui/CapsuleButton.h"
#include "ui/Fonts.h"
#include "ui/Spinner.h"

namespace {

constexpr int largeSpinner = 32;
constexpr int smallSpinner = 16;

// Constructing the layout with the widget installs it there and gives the widget ownership, so
// this is called once per widget. The column does not centre its rows itself: callers pass an
// alignment or use centred().
QVBoxLayout* centredColumn(QWidget* widget, int spacing)
{
    auto* layout = new QVBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

// Returns the label it was given, so that the call can wrap a new label inside addWidget().
QLabel* centred(QLabel* label)
{
    label->setAlignment(Qt::AlignHCenter);
    return label;
}

}  // namespace

SensorWaitingPanel::SensorWaitingPanel(QWidget* parent)
    : QWidget(parent)
{
    auto* layout = centredColumn(this, 12);
    layout->addWidget(new Spinner(largeSpinner, this), 0, Qt::AlignHCenter);
    layout->addWidget(centred(ui::textLabel(AccessPanelTexts::waitingTitle(), Fonts::system(13, Fonts::medium),
                                            ui::TextStyle::secondary(), this)));
    layout->addWidget(
        centred(ui::textLabel(AccessPanelTexts::waitingHint(), Fonts::system(11), ui::TextStyle::tertiary(), this)));
}

ApprovalPanel::ApprovalPanel(QWidget* parent)
    : QWidget(parent)
{
    // The content is 480 wide with 32 on each side, 544 in all. The side margins set below replace
    // centredColumn()'s zeros and must match this sum for the text to wrap at 480.
    setFixedWidth(480 + 2 * 32);
    auto* layout = centredColumn(this, 14);
    layout->setContentsMargins(32, 0, 32, 0);
    layout->addWidget(
        Symbols::label(QStringLiteral("gearshape.circle.fill"), 38, ui::DynamicColor::fixed(ui::amberAccent()), this),
        0, Qt::AlignHCenter);
    layout->addWidget(centred(ui::textLabel(AccessPanelTexts::approvalTitle(), Fonts::system(14, Fonts::semibold),
                                            ui::TextStyle::primary(), this)));

    // The one fixed text with emphasis: Markdown, never text from data.
    message_ = new QLabel(this);
    message_->setTextFormat(Qt::MarkdownText);
    message_->setText(AccessPanelTexts::approvalMessageMarkdown());
    message_->setFont(Fonts::system(12));
    message_->setWordWrap(true);
    message_->setAlignment(Qt::AlignHCenter);
    ui::setTextColor(message_, ui::TextStyle::secondary());
    layout->addWidget(message_);

    openSettings_ = new CapsuleButton(QStringLiteral("gearshape"), AccessPanelTexts::openSystemSettingsTitle(), this);
    connect(openSettings_, &QAbstractButton::clicked, this, &ApprovalPanel::openSystemSettingsClicked);
    layout->addWidget(openSettings_, 0, Qt::AlignHCenter);

    // The spinner and its text share one container, so that a single setVisible() shows or hides
    // both.
    listening_ = new QWidget(this);
    auto* listening = new QHBoxLayout(listening_);
    listening->setContentsMargins(0, 4, 0, 0);
    listening->setSpacing(6);
    listening->addWidget(new Spinner(smallSpinner, listening_));
    listening->addWidget(
        ui::textLabel(AccessPanelTexts::listeningText(), Fonts::system(11), ui::TextStyle::tertiary(), listening_));
    layout->addWidget(listening_, 0, Qt::AlignHCenter);
    listening_->setVisible(false);
}

void ApprovalPanel::setListening(bool listening)
{
    listening_->setVisible(listening);
}

bool ApprovalPanel::isListening() const
{
    // isHidden() reads the row's own setting; isVisible() would also be false whenever the panel
    // or its window is not on screen.
    return !listening_->isHidden();
}

AccessFailureLine::AccessFailureLine(QWidget* parent)
    : QLabel(parent)
{
    // The reason is data, so its characters are shown as they are and not interpreted as markup.
    setTextFormat(Qt::PlainText);
    // Without wrapping, each line of the reason takes exactly one row, which the height in
    // sizeHint() relies on.
    setWordWrap(false);
    setFont(Fonts::system(12));
    ui::setTextColor(this, ui::TextStyle::secondary());
    // It asks for the whole reason's width but never widens the window.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setVisible(false);
}

void AccessFailureLine::setReason(const QString& reason)
{
    if (reason == reason_) {
        return;
    }
    reason_ = reason;
    setToolTip(reason_);
    // The size hints come from `reason_` and not from the displayed text, so the layout has to be
    // told here even if the elided text comes out unchanged.
    updateGeometry();
    elide();
    setVisible(!reason_.isEmpty());
}

// Measures the full reason, not the shown text: a line once elided would otherwise ask only for
// its shortened width and not grow back.
QSize AccessFailureLine::sizeHint() const
{
    // Rounded up, so that the whole of the longest line fits the width it asks for.
    const QStringList lines = reason_.split(QLatin1Char('\n'));
    qreal widest = 0;
    for (const QString& line : lines) {
        widest = std::max(widest, QFontMetricsF(font()).horizontalAdvance(line));
    }
    const QFontMetrics metrics = fontMetrics();
    // One full line plus a line spacing for each further one: with a height of 15 and a spacing of
    // 17, three lines need 15 + 2 * 17 = 49. split() gives one part even for an empty reason, so
    // the factor is never negative.
    const int height = metrics.height() + static_cast<int>(lines.size() - 1) * metrics.lineSpacing();
    const QMargins margins = contentsMargins();
    return {static_cast<int>(std::ceil(widest)) + margins.left() + margins.right(),
            height + margins.top() + margins.bottom()};
}

// Zero width lets the layout squeeze the line below the length of its text, while the height still
// has room for all its lines.
QSize AccessFailureLine::minimumSizeHint() const
{
    return {0, sizeHint().height()};
}

void AccessFailureLine::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    elide();
}

// Starts from `reason_` each time, so that cut text returns when the line widens. Lines are elided
// one by one, each keeping its own beginning, and the width passed is at least 1 even when there
// is no room.
void AccessFailureLine::elide()
{
    QStringList lines = reason_.split(QLatin1Char('\n'));
    for (QString& line : lines) {
        line = fontMetrics().elidedText(line, Qt::ElideRight, std::max(contentsRect().width(), 1));
    }
    const QString shown = lines.join(QLatin1Char('\n'));
    // Setting a label's text can prompt a new layout and with it another resize, so equal text is
    // left alone.
    if (shown != text()) {
        setText(shown);
    }
}

AuthorizationCard::AuthorizationCard(QWidget* parent)
    : QWidget(parent)
{
    auto* layout = centredColumn(this, 16);
    layout->addWidget(Symbols::label(QStringLiteral("lock.shield"), 32, ui::TextStyle::secondary(), this), 0,
                      Qt::AlignHCenter);
    layout->addWidget(centred(ui::textLabel(AccessPanelTexts::authorizationText(), Fonts::system(13, Fonts::medium),
                                            ui::TextStyle::secondary(), this)));
    // Hidden until it is given a reason, the line takes no room in the column. It is added without
    // an alignment so that it gets the column's width to elide against; its text is centred within
    // that.
    failure_ = new AccessFailureLine(this);
    failure_->setAlignment(Qt::AlignHCenter);
    layout->addWidget(failure_);
    grant_ = new CapsuleButton(QStringLiteral("lock.open"), AccessPanelTexts::grantAuthorizationTitle(), this);
    connect(grant_, &QAbstractButton::clicked, this, &AuthorizationCard::grantAuthorizationClicked);
    layout->addWidget(grant_, 0, Qt::AlignHCenter);
}

FirstDataPlaceholder::FirstDataPlaceholder(QWidget* parent)
    : QWidget(parent)
{
    auto* layout = centredColumn(this, 12);
    layout->addWidget(new Spinner(largeSpinner, this), 0, Qt::AlignHCenter);
    layout->addWidget(centred(ui::textLabel(DashboardPresenter::firstDataText(), Fonts::system(13, Fonts::medium),
                                            ui::TextStyle::secondary(), this)));
    hint_ =
        centred(ui::textLabel(DashboardPresenter::firstDataHint(), Fonts::system(11), ui::TextStyle::tertiary(), this));
    layout->addWidget(hint_);
    // Hidden from the start, so the hint shows only after setShowsHint(true).
    hint_->setVisible(false);
}

void FirstDataPlaceholder::setShowsHint(bool shows)
{
    hint_->setVisible(shows);
}

bool FirstDataPlaceholder::showsHint() const
{
    // Gives the hint's own setting even while the placeholder itself is not on screen, as
    // isListening() does for its row.
    return !hint_->isHidden();
}
