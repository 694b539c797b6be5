#pragma once

// Small pieces the update windows share, on the widgets kit: wrapping
// plain-text labels and the application's icon.

#include <QFont>
#include <QLabel>
#include <QString>

#include "ui/Colors.h"
#include "ui/Fonts.h"

class QWidget;

namespace updatewidgets {

// A plain-text label in the font and text style, wrapping over as many lines
// as it needs; selectable (and copyable) when asked.
QLabel* plainLabel(const QString& text, const QFont& font, const ui::DynamicColor& color, QWidget* parent,
                   bool selectable = false);
// The application's icon at the given size; an empty square without one.
QLabel* applicationIcon(int size, QWidget* parent = nullptr);

}  // namespace updatewidgets
