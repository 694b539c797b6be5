/*
 * Sizes and paints the button from the look and the title, which the base class keeps as its text.
 * contentSize() measures symbol and title as one row; sizeHint() adds the padding or gives way to
 * a fixed size, and paintEvent() centres that same row. Measuring and painting must therefore
 * agree on symbol size, spacing and font. The setters request a new layout as well as a repaint.
 */
#include "ui/InlineButton.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

#include "ui/Symbols.h"

InlineButton::InlineButton(const QString& title, Look look, QWidget* parent)
    : QAbstractButton(parent)
    , look_(std::move(look))
{
    setText(title);
    setAccessibleName(title);
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void InlineButton::setLook(Look look)
{
    look_ = std::move(look);
    updateGeometry();
    update();
}

void InlineButton::setTitle(const QString& title)
{
    if (title == text()) {
        return;
    }
    setText(title);
    setAccessibleName(title);
    updateGeometry();
    update();
}

QSize InlineButton::contentSize() const
{
    const QFontMetrics metrics(look_.font);
    const bool hasSymbol = !look_.symbol.isEmpty();
    const bool hasTitle = !text().isEmpty();
    int width = 0;
    int height = 0;
    if (hasSymbol) {
        width += look_.symbolSize;
        height = look_.symbolSize;
    }
    if (hasTitle) {
        // Spacing counts only between two parts: a 12 px symbol, 5 px spacing and a 40 px title
        // make 57, the title alone 40.
        width += (hasSymbol ? look_.spacing : 0) + metrics.horizontalAdvance(text());
        height = std::max(height, metrics.height());
    }
    return {width, height};
}

QSize InlineButton::sizeHint() const
{
    if (look_.fixedSize.isValid()) {
        return look_.fixedSize;
    }
    const QSize content = contentSize();
    return {content.width() + look_.padding.left() + look_.padding.right(),
            content.height() + look_.padding.top() + look_.padding.bottom()};
}

void InlineButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The opacity applies to all drawing below, the fill included, and disabled wins over pressed.
    if (!isEnabled()) {
        painter.setOpacity(0.4);
    } else if (isDown()) {
        painter.setOpacity(0.7);
    }
    const QRectF bounds = QRectF(rect());
    if (look_.background) {
        // A negative radius becomes half the height: 12 for a button 24 px high.
        const double radius = look_.cornerRadius < 0 ? bounds.height() / 2 : look_.cornerRadius;
        QPainterPath shape;
        shape.addRoundedRect(bounds, radius, radius);
        painter.fillPath(shape, look_.background->resolved(this));
    }
    const QColor foreground = look_.foreground.resolved(this);
    const QSize content = contentSize();
    // A 57 px row in a 100 px button starts at about 21.5.
    qreal x = bounds.center().x() - content.width() / 2.0;
    if (!look_.symbol.isEmpty()) {
        const QPixmap glyph =
            Symbols::pixmap(look_.symbol, foreground, look_.symbolSize, devicePixelRatioF(), look_.symbolWeight);
        painter.drawPixmap(QPointF(x, bounds.center().y() - look_.symbolSize / 2.0), glyph);
        x += look_.symbolSize + look_.spacing;
    }
    if (!text().isEmpty()) {
        painter.setFont(look_.font);
        painter.setPen(foreground);
        painter.drawText(QRectF(x, bounds.top(), bounds.right() - x, bounds.height()),
                         Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, text());
    }
}
