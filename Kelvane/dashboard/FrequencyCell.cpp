/*
 * Paints frequency cells and keeps a wrapping row of them at a requested length. setReading()
 * stores a text and two colours and schedules a repaint; paintEvent() then draws the bar and texts
 * over a cached background. Backgrounds live in the application's pixmap cache and laid-out texts
 * in one table, both shared by all cells, so a repaint mostly reuses finished pieces.
 */
#include "dashboard/FrequencyCell.h"

#include <QFontMetrics>
#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QPixmapCache>

#include "model/MetricTable.h"
#include "ui/Colors.h"
#include "ui/FlowLayout.h"
#include "ui/Fonts.h"

namespace {

constexpr int kPadding = 4;
constexpr int kBarHeight = 2;
constexpr int kGap = 3;
constexpr double kCornerRadius = 4;
constexpr qsizetype kMaxLaidOutTexts = 2048;

// Made once and kept to the end (never destroyed after the application):
// the laid-out texts are kept per font.
const QFont& valueFont()
{
    static const QFont* font = new QFont(Fonts::monospaced(13, Fonts::bold));
    return *font;
}

const QFont& unitFont()
{
    static const QFont* font = new QFont(Fonts::system(8, Fonts::medium));
    return *font;
}

}  // namespace

FrequencyCell::FrequencyCell(QWidget* parent)
    : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void FrequencyCell::setReading(const QString& value, const QColor& bar, const QColor& valueColour)
{
    // An unchanged reading schedules no repaint, which matters when many cells are refreshed
    // together.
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
    // Adds up the same steps paintEvent() walks down: 4 + 2 + 3 + value height + 3 + unit height +
    // 4, so 16 px plus the two font heights. A change to the drawing order or the gaps must be
    // made in both places.
    const int height = kPadding + kBarHeight + kGap + QFontMetrics(valueFont()).height() + kGap +
                       QFontMetrics(unitFont()).height() + kPadding;
    return {kWidth, height};
}

void FrequencyCell::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.drawPixmap(0, 0, background(size(), palette().color(QPalette::Base), devicePixelRatioF()));

    painter.fillRect(QRectF(0, kPadding, width(), kBarHeight), bar_);

    const int valueTop = kPadding + kBarHeight + kGap;
    const QFontMetrics valueMetrics(valueFont());
    painter.setFont(valueFont());
    painter.setPen(valueColour_);
    drawCentred(painter, QRect(0, valueTop, width(), valueMetrics.height()), laidOut(value_, valueFont()));

    const QFontMetrics unitMetrics(unitFont());
    painter.setFont(unitFont());
    painter.setPen(ui::TextStyle::secondary().resolved(this));
    drawCentred(painter, QRect(0, valueTop + valueMetrics.height() + kGap, width(), unitMetrics.height()),
                laidOut(metricInfo(Metric::cpuFrequency).unitText(), unitFont()));
}

QPixmap FrequencyCell::background(QSize size, const QColor& colour, qreal ratio)
{
    // The key holds everything the picture depends on: size, pixel ratio and colour with its
    // alpha. A new palette or a move to another screen therefore gets its own picture and never a
    // stale one.
    const QString key = QStringLiteral("FrequencyCell:%1x%2@%3:%4")
                            .arg(size.width())
                            .arg(size.height())
                            .arg(ratio)
                            .arg(colour.rgba64().toArgb32(), 8, 16);
    QPixmap shape;
    if (QPixmapCache::find(key, &shape)) {
        return shape;
    }
    // The pixmap is made in device pixels: a cell 52 px wide at ratio 2 gets 104. Setting the
    // ratio on it lets the path below keep using the cell's own units.
    shape = QPixmap(size * ratio);
    shape.setDevicePixelRatio(ratio);
    shape.fill(Qt::transparent);
    QPainter painter(&shape);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(QPointF(0, 0), QSizeF(size)), kCornerRadius, kCornerRadius);
    painter.fillPath(path, colour);
    // Painting has to end before the pixmap is copied into the cache.
    painter.end();
    QPixmapCache::insert(key, shape);
    return shape;
}

const QStaticText& FrequencyCell::laidOut(const QString& text, const QFont& font)
{
    // Readings repeat (a core at 3.2 GHz shows "3.20" again and again): each
    // text is laid out once and its glyphs reused. Bounded, in case a machine
    // ever shows many different ones.
    static auto* texts = new QHash<QPair<const QFont*, QString>, QStaticText>;
    // The font is known by its address, not its contents, so callers must pass a font that lives
    // on, as valueFont() and unitFont() do. A temporary font would miss the table or match an
    // entry of another font.
    const QPair<const QFont*, QString> key(&font, text);
    auto found = texts->constFind(key);
    if (found != texts->constEnd()) {
        return *found;
    }
    if (texts->size() >= kMaxLaidOutTexts) {
        // Emptying the table ends every reference handed out before. paintEvent() is unaffected,
        // since it draws each text before it asks for the next.
        texts->clear();
    }
    QStaticText laid(text);
    laid.setTextFormat(Qt::PlainText);
    laid.setPerformanceHint(QStaticText::AggressiveCaching);
    laid.prepare(QTransform(), font);
    return *texts->insert(key, laid);
}

void FrequencyCell::drawCentred(QPainter& painter, const QRect& box, const QStaticText& text)
{
    const QSizeF size = text.size();
    painter.drawStaticText(
        QPointF(box.x() + (box.width() - size.width()) / 2, box.y() + (box.height() - size.height()) / 2), text);
}

FrequencyCellFlow::FrequencyCellFlow(QWidget* parent)
    : QWidget(parent)
    , layout_(new FlowLayout(4, this))
{
    layout_->setContentsMargins(0, 0, 0, 0);
}

// Cells are added and removed at the end, so the ones that remain keep their place and last
// reading. The result refers to the member itself and changes with the next call.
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
