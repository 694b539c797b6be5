/*
 * Lays out a warning symbol, a headline over a fixed detail line, and two buttons, and paints the
 * tinted frame behind them. The wording comes from SensorIssuesBannerPresenter. The owner supplies
 * the issues and the send button's state, and gets the clicks back as signals; the banner doesn't
 * hide itself.
 */
#include "dashboard/SensorIssuesBanner.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

#include "dashboard/SensorIssuesBannerPresenter.h"
#include "ui/Symbols.h"
#include "ui/TextLabel.h"
#include "ui/Fonts.h"

SensorIssuesBanner::SensorIssuesBanner(QWidget* parent)
    : QWidget(parent)
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(12);
    layout->addWidget(
        Symbols::label(QStringLiteral("exclamationmark.triangle.fill"), 16, ui::SystemColor::orange(), this));
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    headline_ = ui::textLabel(QString(), Fonts::system(12, Fonts::semibold), ui::TextStyle::primary(), this);
    // The headline lists the sensors by name, so it grows with their number and needs more than
    // one line in a narrow window.
    headline_->setWordWrap(true);
    texts->addWidget(headline_);
    texts->addWidget(
        ui::textLabel(SensorIssuesBannerPresenter::detail(), Fonts::system(11), ui::TextStyle::secondary(), this));
    layout->addLayout(texts, 1);
    notNow_ = new QPushButton(SensorIssuesBannerPresenter::notNowTitle(), this);
    send_ = new QPushButton(SensorIssuesBannerPresenter::sendReportTitle(), this);
    layout->addWidget(notNow_);
    layout->addWidget(send_);
    connect(notNow_, &QPushButton::clicked, this, &SensorIssuesBanner::notNowClicked);
    connect(send_, &QPushButton::clicked, this, &SensorIssuesBanner::sendReportClicked);
}

void SensorIssuesBanner::setIssues(const QStringList& issues)
{
    ui::setText(headline_, SensorIssuesBannerPresenter::headline(issues));
}

void SensorIssuesBanner::setSendEnabled(bool enabled)
{
    send_->setEnabled(enabled);
}

void SensorIssuesBanner::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Resolved against this widget at each paint and not stored, so the frame uses the colour that
    // applies at that moment.
    const QColor orange = ui::SystemColor::orange().resolved(this);
    // A 1 px pen is centred on its path, so the half-pixel inset keeps the stroke inside the
    // widget: at a width of 400 the sides run at 0.5 and 399.5 and cover 0 to 1 and 399 to 400.
    const QRectF bounds = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath frame;
    frame.addRoundedRect(bounds, 10, 10);
    QColor fill = orange;
    fill.setAlphaF(0.08f);
    painter.fillPath(frame, fill);
    QColor stroke = orange;
    stroke.setAlphaF(0.3f);
    painter.setPen(QPen(stroke, 1));
    painter.drawPath(frame);
}
