/*
 * Draws a capsule-shaped button from a symbol and a title, and sizes it from the same
 * measurements. The setters store the symbol, title or look and ask for a repaint; those that can
 * change the width also tell the layout. Painting then takes its colours from the current look and
 * its content width from the size hint.
 */
#include "ui/CapsuleButton.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

#include "ui/Fonts.h"
#include "ui/Symbols.h"

namespace {

constexpr int symbolSize = 12;
constexpr int spacing = 8;
constexpr int horizontalPadding = 24;
constexpr int verticalPadding = 10;

}  // namespace

CapsuleButton::CapsuleButton(const QString& symbol, const QString& title, QWidget* parent)
    : QAbstractButton(parent)
    , symbol_(symbol)
{
    setText(title);
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(title);
}

void CapsuleButton::setSymbol(const QString& symbol, QFont::Weight weight)
{
    symbol_ = symbol;
    symbolWeight_ = weight;
    // Going from no symbol to one widens the button by 20 px, so the layout has to ask for the
    // size again.
    updateGeometry();
    update();
}

void CapsuleButton::setTitle(const QString& title)
{
    setText(title);
    setAccessibleName(title);
    updateGeometry();
    update();
}

void CapsuleButton::setAccentLook()
{
    look_ = Look::accent;
    update();
}

void CapsuleButton::setCapsuleLook(const ui::DynamicColor& fill)
{
    look_ = Look::capsule;
    fill_ = fill;
    update();
}

QColor CapsuleButton::foregroundColor() const
{
    return look_ == Look::accent ? QColor::fromRgbF(0, 0, 0, 0.85f) : QColor(Qt::white);
}

QColor CapsuleButton::fillColor() const
{
    return look_ == Look::accent ? ui::amberAccent() : fill_.resolved(this);
}

QFont CapsuleButton::titleFont() const
{
    return Fonts::system(13, Fonts::semibold);
}

QSize CapsuleButton::sizeHint() const
{
    // With a symbol and a title 100 px wide and 16 px high, this gives 48 + 20 + 100 = 168 by 20 +
    // 16 = 36. Without a symbol its gap goes too, leaving 148.
    const QFontMetrics metrics(titleFont());
    const int symbolWidth = symbol_.isEmpty() ? 0 : symbolSize + spacing;
    const int width = horizontalPadding * 2 + symbolWidth + metrics.horizontalAdvance(text());
    const int height = verticalPadding * 2 + std::max(symbolSize, metrics.height());
    return {width, height};
}

void CapsuleButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The opacity applies to everything drawn below, fill and content alike; a disabled button
    // stays at 0.4 even while down.
    if (!isEnabled()) {
        painter.setOpacity(0.4);
    } else if (isDown()) {
        painter.setOpacity(0.75);
    }
    const QRectF bounds = QRectF(rect());
    QPainterPath capsule;
    // A radius of half the height turns both ends into half circles.
    capsule.addRoundedRect(bounds, bounds.height() / 2, bounds.height() / 2);
    painter.fillPath(capsule, fillColor());

    // Taking the padding off the hint leaves the bare content, which is centred even if the button
    // is wider than its hint: 120 px of content in 200 px starts at 40, and the title follows at
    // 60.
    const QSize content = sizeHint() - QSize(horizontalPadding * 2, verticalPadding * 2);
    qreal x = bounds.center().x() - content.width() / 2.0;
    const QColor foreground = foregroundColor();
    if (!symbol_.isEmpty()) {
        const QPixmap glyph = Symbols::pixmap(symbol_, foreground, symbolSize, devicePixelRatioF(), symbolWeight_);
        painter.drawPixmap(QPointF(x, bounds.center().y() - symbolSize / 2.0), glyph);
        x += symbolSize + spacing;
    }
    painter.setFont(titleFont());
    painter.setPen(foreground);
    painter.drawText(QRectF(x, bounds.top(), bounds.right() - x, bounds.height()), Qt::AlignVCenter | Qt::AlignLeft,
                     text());
}
