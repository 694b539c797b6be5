#include "updates/UpdateWidgets.h"

#include <QApplication>
#include <QIcon>
#include <QPalette>

namespace updatewidgets {

QFont pixelFont(int pixelSize, QFont::Weight weight)
{
    QFont result = QApplication::font();
    result.setPixelSize(pixelSize);
    result.setWeight(weight);
    return result;
}

QLabel* plainLabel(const QString& text, const QFont& font, QWidget* parent, bool selectable)
{
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setFont(font);
    label->setWordWrap(true);
    if (selectable) {
        label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    }
    return label;
}

namespace {

void fade(QLabel* label, qreal opacity)
{
    QPalette palette = label->palette();
    QColor color = palette.color(QPalette::WindowText);
    color.setAlphaF(opacity);
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
}

}  // namespace

void setSecondary(QLabel* label)
{
    fade(label, 0.7);
}

void setTertiary(QLabel* label)
{
    fade(label, 0.45);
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
