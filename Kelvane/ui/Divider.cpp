/*
 * Makes a frame line whose colour stays bound to the appearance; the opacity form only derives a
 * colour and hands it to the colour form.
 */
#include "ui/Divider.h"

#include <QFrame>

namespace ui {

QFrame* divider(Qt::Orientation orientation, double opacity, QWidget* parent, int length)
{
    return divider(orientation, TextStyle::tertiary().withOpacity(opacity), parent, length);
}

QFrame* divider(Qt::Orientation orientation, const DynamicColor& colour, QWidget* parent, int length)
{
    auto* line = new QFrame(parent);
    line->setFrameShape(orientation == Qt::Horizontal ? QFrame::HLine : QFrame::VLine);
    line->setFrameShadow(QFrame::Plain);
    // A plain frame line is drawn in the palette's WindowText, one of the roles this writes.
    setTextColor(line, colour);
    if (orientation == Qt::Vertical && length > 0) {
        line->setFixedHeight(length);
    }
    return line;
}

}  // namespace ui
