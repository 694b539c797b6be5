#pragma once

// Small pieces the dashboard's widgets share: label texts that are rewritten only when they
// change, dividers, and symbol images. Every colour follows the appearance.

#include <QFont>
#include <QLabel>
#include <QString>

#include "ui/Colors.h"

class QFrame;

namespace DashboardLook {

// Rewrites the text only when it differs, so an unchanged figure costs no relayout.
void setText(QLabel* label, const QString& text);
void setColour(QLabel* label, const ui::DynamicColor& colour);
// A horizontal (or vertical) line at the opacity; a vertical one `length` px high.
QFrame* divider(Qt::Orientation orientation, double opacity, QWidget* parent = nullptr, int length = 0);
// A label showing the symbol or bundle image at the size, tinted; empty for an unknown name.
QLabel* symbol(const QString& name, int pixelSize, const ui::DynamicColor& tint, QWidget* parent = nullptr);
void setSymbol(QLabel* label, const QString& name, int pixelSize, const ui::DynamicColor& tint);

}  // namespace DashboardLook
