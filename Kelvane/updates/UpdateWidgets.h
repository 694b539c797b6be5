#pragma once

// Small pieces the update windows share, on the widgets kit: wrapping
// plain-text labels.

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

}  // namespace updatewidgets
