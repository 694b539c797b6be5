#include "ui/Spinner.h"

#include <QPainter>
#include <QPixmapCache>
#include <QTimerEvent>

#include "ui/Colors.h"

namespace {

constexpr int spokes = 12;
constexpr int stepMilliseconds = 80;

}  // namespace

Spinner::Spinner(int side, QWidget* parent)
    : QWidget(parent)
    , side_(side)
{
    setFixedSize(side, side);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // It stands on the window's own ground: filling its square with it spares
    // every frame the repaint of the widgets beneath.
    setAttribute(Qt::WA_OpaquePaintEvent);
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
    // The twelve frames are drawn once per colour, size and screen and then
    // copied: the spinner turns 12 times a second for as long as it shows.
    const QColor base = ui::TextStyle::primary().resolved(this);
    const qreal ratio = devicePixelRatioF();
    const QString key =
        QStringLiteral("kelvane-spinner|%1|%2|%3|%4").arg(base.rgba(), 0, 16).arg(side_).arg(ratio).arg(step_);
    QPixmap frame;
    if (!QPixmapCache::find(key, &frame)) {
        frame = QPixmap(QSize(side_, side_) * ratio);
        frame.setDevicePixelRatio(ratio);
        frame.fill(Qt::transparent);
        QPainter painter(&frame);
        painter.setRenderHint(QPainter::Antialiasing);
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
        painter.end();
        QPixmapCache::insert(key, frame);
    }
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Window));
    painter.drawPixmap(0, 0, frame);
}
