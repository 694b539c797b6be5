#pragma once

// The thin separator line of the windows, in the tertiary text colour at an
// opacity; the colour follows the appearance.

#include <Qt>

class QFrame;
class QWidget;

namespace ui {

// A horizontal (or vertical) line at the opacity; a vertical one `length` px
// high when given.
QFrame* divider(Qt::Orientation orientation, double opacity, QWidget* parent = nullptr, int length = 0);

}  // namespace ui
