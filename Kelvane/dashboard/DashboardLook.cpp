/*
 * Helpers for widgets that write and tint label texts and make dividers and symbol labels. A new
 * image and a later change of image take the same path, as symbol() makes an empty label and
 * passes it to setSymbol().
 */
#include "dashboard/DashboardLook.h"

#include <QFrame>

#include "ui/Symbols.h"
#include "ui/TextLabel.h"

namespace DashboardLook {

void setText(QLabel* label, const QString& text)
{
    if (label->text() != text) {
        label->setText(text);
    }
}

void setColour(QLabel* label, const ui::DynamicColor& colour)
{
    ui::setTextColor(label, colour);
}

QFrame* divider(Qt::Orientation orientation, double opacity, QWidget* parent, int length)
{
    auto* line = new QFrame(parent);
    line->setFrameShape(orientation == Qt::Horizontal ? QFrame::HLine : QFrame::VLine);
    line->setFrameShadow(QFrame::Plain);
    ui::setTextColor(line, ui::TextStyle::tertiary().withOpacity(opacity));
    // The length counts for a vertical line alone: 12 fixes the height at 12 px, while 0 leaves it
    // to the layout.
    if (orientation == Qt::Vertical && length > 0) {
        line->setFixedHeight(length);
    }
    return line;
}

QLabel* symbol(const QString& name, int pixelSize, const ui::DynamicColor& tint, QWidget* parent)
{
    auto* image = new QLabel(parent);
    setSymbol(image, name, pixelSize, tint);
    return image;
}

void setSymbol(QLabel* label, const QString& name, int pixelSize, const ui::DynamicColor& tint)
{
    Symbols::show(label, name, tint, pixelSize);
}

}  // namespace DashboardLook
