/*
 * Draws the rounded frame behind a card and the small title row that can head one. The frame
 * widget resolves its accent for the current appearance on every paint, turns it into a fill and a
 * stroke, and compares these with the ones its cached pixmap was drawn with. Only a changed size,
 * pixel ratio or colour redraws the pixmap; other paints just copy the exposed part.
 */
#include "ui/CardFrame.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPaintEvent>
#include <QPainterPath>
#include <QVBoxLayout>

#include "ui/Fonts.h"
#include "ui/Symbols.h"

namespace CardFrame {

namespace {

// Scales the alpha the colour already has instead of replacing it: a colour at 0.5 with an opacity
// of 0.06 ends at 0.03.
QColor withOpacity(QColor color, double opacity)
{
    color.setAlphaF(static_cast<float>(color.alphaF() * opacity));
    return color;
}

}  // namespace

Style style(const std::optional<QColor>& accent, ui::Appearance appearance)
{
    if (accent) {
        return {withOpacity(*accent, 0.06), withOpacity(*accent, 0.15)};
    }
    const QColor primary = ui::TextStyle::primary().resolved(appearance);
    return {withOpacity(primary, 0.03), withOpacity(primary, 0.07)};
}

void paint(QPainter& painter, const QRectF& rect, const Style& style)
{
    // The caller's pen, brush and render hints come back with the restore at the end.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(rect, cornerRadius, cornerRadius);
    painter.fillPath(shape, style.fill);
    // A 1 px line centred half a pixel inside the edge stays inside the shape.
    QPainterPath edge;
    // The radius shrinks by the same half pixel as the rectangle, so the line's corners run
    // parallel to those of the fill.
    edge.addRoundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), cornerRadius - 0.5, cornerRadius - 0.5);
    painter.setPen(QPen(style.stroke, 1.0));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(edge);
    painter.restore();
}

}  // namespace CardFrame

CardFrameWidget::CardFrameWidget(QWidget* parent)
    : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(padding_, padding_, padding_, padding_);
}

void CardFrameWidget::setAccent(const std::optional<ui::DynamicColor>& accent)
{
    accent_ = accent;
    update();
}

void CardFrameWidget::setPadding(int padding)
{
    padding_ = padding;
    // The layout's margins are a copy of the padding, so a change has to be passed on to it.
    if (layout() != nullptr) {
        layout()->setContentsMargins(padding, padding, padding, padding);
    }
}

void CardFrameWidget::paintEvent(QPaintEvent* event)
{
    const ui::Appearance appearance = ui::appearanceOf(this);
    // Resolved anew on each paint, so a switch of appearance shows up as a different style below
    // and replaces the cached frame.
    const std::optional<QColor> accent = accent_ ? std::optional<QColor>(accent_->resolved(appearance)) : std::nullopt;
    const CardFrame::Style style = CardFrame::style(accent, appearance);
    const qreal ratio = devicePixelRatioF();
    if (frame_.isNull() || frame_.deviceIndependentSize() != QSizeF(size()) || frame_.devicePixelRatio() != ratio ||
        frameStyle_.fill != style.fill || frameStyle_.stroke != style.stroke) {
        // The pixmap is sized in device pixels, so 200 × 100 at a ratio of 2 becomes 400 × 200,
        // while the ratio set next lets the frame be drawn in widget coordinates.
        frame_ = QPixmap(size() * ratio);
        frame_.setDevicePixelRatio(ratio);
        // A new pixmap's content is undefined; clearing it keeps the corners outside the rounded
        // shape see-through.
        frame_.fill(Qt::transparent);
        QPainter framePainter(&frame_);
        CardFrame::paint(framePainter, QRectF(rect()), style);
        frameStyle_ = style;
    }
    QPainter painter(this);
    const QRect dirty = event->rect();
    // The target is in widget coordinates but the source in the pixmap's own pixels: at a ratio of
    // 2, an exposed area at 10, 20 of 30 × 40 is read from 20, 40 at 60 × 80.
    painter.drawPixmap(dirty, frame_, QRectF(QPointF(dirty.topLeft()) * ratio, QSizeF(dirty.size()) * ratio));
}

CardTitle::CardTitle(const QString& icon, const QString& title, const ui::DynamicColor& iconColor, QWidget* parent)
    : QWidget(parent)
    , icon_(new QLabel(this))
    , title_(new QLabel(this))
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    Symbols::show(icon_, icon, iconColor, 12);
    // Plain text keeps a title with markup characters from being read as rich text.
    title_->setTextFormat(Qt::PlainText);
    title_->setText(title.toUpper());
    title_->setFont(Fonts::system(10, Fonts::semibold, 0.5));
    ui::setTextColor(title_, ui::TextStyle::secondary());
    layout->addWidget(icon_);
    layout->addWidget(title_);
    // The stretch takes up the spare width, so icon and title stay together at the leading edge.
    layout->addStretch(1);
}
