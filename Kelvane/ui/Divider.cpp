#include "ui/Divider.h"

#include <QFrame>

#include "ui/Colors.h"

namespace ui {

QFrame* divider(Qt::Orientation orientation, double opacity, QWidget* parent, int length)
{
    auto* line = new QFrame(parent);
    line->setFrameShape(orientation == Qt::Horizontal ? QFrame::HLine : QFrame::VLine);
    line->setFrameShadow(QFrame::Plain);
    setTextColor(line, TextStyle::tertiary().withOpacity(opacity));
    if (orientation == Qt::Vertical && length > 0) {
        line->setFixedHeight(length);
    }
    return line;
}

}  // namespace ui
