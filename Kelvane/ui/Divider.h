#pragma once

// The thin separator line of the windows: by default in the tertiary text
// colour at an opacity, or in a colour of the caller's; the colour follows
// the appearance.

#include <Qt>

#include "ui/Colors.h"

class QFrame;
class QWidget;

namespace ui {

// A horizontal (or vertical) line at the opacity; a vertical one `length` px
// high when given.
QFrame* divider(Qt::Orientation orientation, double opacity, QWidget* parent = nullptr, int length = 0);
// The same in the colour.
QFrame* divider(Qt::Orientation orientation, const DynamicColor& colour, QWidget* parent = nullptr, int length = 0);

}  // namespace ui
