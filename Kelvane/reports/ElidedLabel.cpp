/*
 * Keeps the whole text apart from the shown one and cuts the shown one again when the width or the
 * font changes. The width hints are measured from the whole text and from the ellipsis, not from
 * what is shown, so a cut text does not reduce the width the label asks for. Resize and font
 * events both end in elide(), which sets the shown text and the tool tip together.
 */
#include "reports/ElidedLabel.h"

#include <QEvent>
#include <QFontMetrics>

#include <cmath>

ElidedLabel::ElidedLabel(const QString& text, QWidget* parent)
    : QLabel(parent)
    , wholeText_(text)
{
    // Markup characters in a value are shown as they stand, which also keeps the measured width
    // true to the shown text.
    setTextFormat(Qt::PlainText);
    setText(text);
}

QSize ElidedLabel::sizeHint() const
{
    const QMargins margins = contentsMargins();
    const int whole = int(std::ceil(QFontMetricsF(font()).horizontalAdvance(wholeText_)));
    return {whole + margins.left() + margins.right(), QLabel::sizeHint().height()};
}

QSize ElidedLabel::minimumSizeHint() const
{
    const QMargins margins = contentsMargins();
    return {fontMetrics().horizontalAdvance(QStringLiteral("…")) + margins.left() + margins.right(),
            QLabel::minimumSizeHint().height()};
}

void ElidedLabel::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    elide();
}

void ElidedLabel::changeEvent(QEvent* event)
{
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        // Both size hints depend on the font, so the layout must ask for them again.
        updateGeometry();
        elide();
    }
}

void ElidedLabel::elide()
{
    const int width = contentsRect().width();
    // Elision measures a little differently from the size hint: a text that
    // has its full width is shown whole.
    const QString shown = QFontMetricsF(font()).horizontalAdvance(wholeText_) <= width
                              ? wholeText_
                              : fontMetrics().elidedText(wholeText_, Qt::ElideRight, width);
    if (shown != text()) {
        setText(shown);
    }
    setToolTip(shown == wholeText_ ? QString() : wholeText_);
}
