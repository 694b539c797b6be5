/*
 * Adds wrapping and optional text selection to the kit's label; without `selectable`, the
 * interaction flags stay as ui::textLabel left them.
 */
#include "updates/UpdateWidgets.h"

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

}  // namespace updatewidgets
