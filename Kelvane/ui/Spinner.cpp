#include "ui/Spinner.h"

#include <QPainter>
#include <QTimerEvent>

#include "ui/Colors.h"

namespace {

constexpr int spokes = 12;
constexpr int stepMilliseconds = 80;

}  // namespace

Spinner::Spinner(int side, QWidget* parent) : QWidget(parent), side_(side)
{
    setFixedSize(side, side);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void Spinner::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    timer_.start(stepMilliseconds, this);
}

void Spinner::hideEvent(QHideEvent* event)
{
    timer_.stop();
    QWidget::hideEvent(event);
}

void Spinner::timerEvent(QTimerEvent* event)
{
    if (event->timerId() != timer_.timerId()) {
        QWidget::timerEvent(event);
        return;
    }
    step_ = (step_ + 1) % spokes;
    update();
}

void Spinner::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor base = ui::TextStyle::primary().resolved(this);
    const qreal radius = side_ / 2.0;
    painter.translate(radius, radius);
    QPen pen(base, std::max(1.5, side_ / 10.0), Qt::SolidLine, Qt::RoundCap);
    for (int spoke = 0; spoke < spokes; ++spoke) {
        // The spoke at the current step is darkest; the ones behind it fade.
        const int age = (step_ - spoke + spokes) % spokes;
        QColor color = base;
        color.setAlphaF(static_cast<float>(0.75 - 0.6 * age / (spokes - 1)));
        pen.setColor(color);
        painter.setPen(pen);
        painter.drawLine(QPointF(0, -radius * 0.45), QPointF(0, -radius * 0.9));
        painter.rotate(360.0 / spokes);
    }
}
