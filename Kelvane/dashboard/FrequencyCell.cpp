#include "dashboard/FrequencyCell.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

#include "ui/Colors.h"
#include "ui/FlowLayout.h"
#include "ui/Fonts.h"

namespace {

constexpr int kPadding = 4;
constexpr int kBarHeight = 2;
constexpr int kGap = 3;
constexpr double kCornerRadius = 4;

QFont valueFont()
{
    return Fonts::monospaced(13, Fonts::bold);
}

QFont unitFont()
{
    return Fonts::system(8, Fonts::medium);
}

}  // namespace

FrequencyCell::FrequencyCell(QWidget* parent) : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void FrequencyCell::setReading(const QString& value, const QColor& bar, const QColor& valueColour)
{
    if (value == value_ && bar == bar_ && valueColour == valueColour_) {
        return;
    }
    value_ = value;
    bar_ = bar;
    valueColour_ = valueColour;
    update();
}

QSize FrequencyCell::sizeHint() const
{
    const int height = kPadding + kBarHeight + kGap + QFontMetrics(valueFont()).height() + kGap +
                       QFontMetrics(unitFont()).height() + kPadding;
    return {kWidth, height};
}

void FrequencyCell::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath background;
    background.addRoundedRect(QRectF(rect()), kCornerRadius, kCornerRadius);
    painter.fillPath(background, palette().color(QPalette::Base));

    painter.fillRect(QRectF(0, kPadding, width(), kBarHeight), bar_);

    const int valueTop = kPadding + kBarHeight + kGap;
    const QFontMetrics valueMetrics(valueFont());
    painter.setFont(valueFont());
    painter.setPen(valueColour_);
    painter.drawText(QRect(0, valueTop, width(), valueMetrics.height()), Qt::AlignHCenter | Qt::AlignVCenter, value_);

    const QFontMetrics unitMetrics(unitFont());
    painter.setFont(unitFont());
    painter.setPen(ui::TextStyle::secondary().resolved(this));
    painter.drawText(QRect(0, valueTop + valueMetrics.height() + kGap, width(), unitMetrics.height()),
                     Qt::AlignHCenter | Qt::AlignVCenter, QStringLiteral("GHz"));
}

FrequencyCellFlow::FrequencyCellFlow(QWidget* parent) : QWidget(parent), layout_(new FlowLayout(4, this))
{
    layout_->setContentsMargins(0, 0, 0, 0);
}

const std::vector<FrequencyCell*>& FrequencyCellFlow::resize(std::size_t count)
{
    while (cells_.size() > count) {
        delete cells_.back();  // leaves the layout with the widget
        cells_.pop_back();
    }
    while (cells_.size() < count) {
        auto* cell = new FrequencyCell(this);
        layout_->addWidget(cell);
        cells_.push_back(cell);
    }
    return cells_;
}
