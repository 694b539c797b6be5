/*
 * Builds text widgets: a plain-text QLabel from a helper function, and a widget that wraps and
 * paints its own text. In that widget one layout routine serves both measuring and painting, so
 * the height reported to Qt's layouts and the lines drawn come from the same steps. No layout is
 * kept: each size query and each paint lays the text out again.
 */
#include "ui/TextLabel.h"

#include <QPainter>
#include <QTextLayout>

#include <cmath>
#include <limits>

namespace ui {

QLabel* textLabel(const QString& text, const QFont& font, const DynamicColor& color, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setFont(font);
    setTextColor(label, color);
    return label;
}

void setText(QLabel* label, const QString& text)
{
    if (label->text() != text) {
        label->setText(text);
    }
}

ParagraphLabel::ParagraphLabel(const QString& text, const QFont& font, const DynamicColor& color, double lineSpacing,
                               QWidget* parent)
    : QWidget(parent)
    , text_(text)
    , lineSpacing_(lineSpacing)
{
    setFont(font);
    setTextColor(this, color);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void ParagraphLabel::setAlignment(Qt::Alignment alignment)
{
    alignment_ = alignment;
    // Alignment moves lines sideways without changing any height, so a repaint is enough and no
    // new geometry is requested.
    update();
}

qreal ParagraphLabel::layOut(qreal width, QPainter* painter) const
{
    QTextOption option(alignment_ & Qt::AlignHorizontal_Mask);
    option.setWrapMode(QTextOption::WordWrap);
    qreal y = 0;
    bool first = true;
    for (const QString& paragraph : text_.split(QLatin1Char('\n'))) {
        QTextLayout layout(paragraph, font(), painter != nullptr ? painter->device() : nullptr);
        layout.setTextOption(option);
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(width);
            if (!first) {
                y += lineSpacing_;
            }
            first = false;
            line.setPosition(QPointF(0, y));
            y += line.height();
        }
        layout.endLayout();
        if (painter != nullptr) {
            layout.draw(painter, QPointF(0, 0));
        }
    }
    return y;
}

int ParagraphLabel::heightForWidth(int width) const
{
    // Rounded up, so a height of 52.2 becomes 53 and the last line keeps its full height.
    return static_cast<int>(std::ceil(layOut(width, nullptr)));
}

QSize ParagraphLabel::sizeHint() const
{
    // Each line of the text unwrapped.
    const qreal unbounded = std::numeric_limits<int>::max() / 4.0;
    qreal widest = 0;
    for (const QString& paragraph : text_.split(QLatin1Char('\n'))) {
        QTextLayout layout(paragraph, font());
        layout.beginLayout();
        QTextLine line = layout.createLine();
        if (line.isValid()) {
            line.setLineWidth(unbounded);
            widest = std::max(widest, line.naturalTextWidth());
        }
        layout.endLayout();
    }
    const int width = static_cast<int>(std::ceil(widest));
    return {width, heightForWidth(width)};
}

QSize ParagraphLabel::minimumSizeHint() const
{
    // Width may shrink to zero; the height is the one the text takes at its preferred width.
    return {0, heightForWidth(sizeHint().width())};
}

void ParagraphLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::WindowText));
    layOut(width(), &painter);
}

}  // namespace ui
