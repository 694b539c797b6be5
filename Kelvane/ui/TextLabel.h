#pragma once

// A label for a text of the interface: plain text always (a text built from
// data is shown verbatim, never as markup), in the font and colour given.

#include <QFont>
#include <QLabel>

#include "ui/Colors.h"

namespace ui {

QLabel* textLabel(const QString& text, const QFont& font, const DynamicColor& color, QWidget* parent = nullptr);

}  // namespace ui
