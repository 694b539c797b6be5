#include "ui/TextLabel.h"

namespace ui {

QLabel* textLabel(const QString& text, const QFont& font, const DynamicColor& color, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setFont(font);
    setTextColor(label, color.resolved(parent));
    return label;
}

}  // namespace ui
