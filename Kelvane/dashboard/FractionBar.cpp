/*
 * Paints a faint rounded track and, over it, a fill as wide as the stored fraction. setFraction()
 * keeps the value and schedules the repaint in which paintEvent() reads it.
 */
#include "dashboard/FractionBar.h"

#include <QPainter>
#include <QPainterPath>

namespace {

constexpr double radius = 3;

void fillRounded(QPainter& painter, const QRectF& rect, const QColor& colour)
{
    QPainterPath shape;
    shape.addRoundedRect(rect, radius, radius);
    painter.fillPath(shape, colour);
}

}  // namespace

FractionBar::FractionBar(const ui::DynamicColor& accent, QWidget* parent)
    : QWidget(parent)
    , accent_(accent)
{
    setFixedHeight(8);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void FractionBar::setFraction(double fraction)
{
    if (fraction == fraction_) {
        return;
    }
    fraction_ = fraction;
    update();
}

void FractionBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF track = QRectF(rect());
    fillRounded(painter, track, accent_.withOpacity(0.15).resolved(this));
    // A fraction of 0.25 on a 200 px track fills 50 px. At 0 the fill is skipped and the track
    // alone shows.
    const double width = fraction_ * track.width();
    if (width > 0) {
        fillRounded(painter, QRectF(track.topLeft(), QSizeF(width, track.height())), accent_.resolved(this));
    }
}
