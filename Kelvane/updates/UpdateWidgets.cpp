#include "updates/UpdateWidgets.h"

#include <QApplication>
#include <QIcon>

#include "ui/TextLabel.h"

namespace updatewidgets {

QLabel* plainLabel(const QString& text, const QFont& font, const ui::DynamicColor& color, QWidget* parent,
                   bool selectable)
{
    QLabel* label = ui::textLabel(text, font, color, parent);
    label->setWordWrap(true);
    if (selectable) {
        label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    }
    return label;
}

QLabel* applicationIcon(int size, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setFixedSize(size, size);
    const QIcon icon = QApplication::windowIcon();
    if (!icon.isNull()) {
        label->setPixmap(icon.pixmap(size, size));
    }
    return label;
}

}  // namespace updatewidgets
