#pragma once

// Where the main window opens and how small it may be made, from the screen
// it opens on. Its default size (1220 × 880) and its content's minimum (the
// dashboard's 1100 × 775, plus the menu bar) are kept wherever they fit; on a
// smaller screen (a laptop's 1366 × 768 or 1280 × 800) the window opens no
// larger than the screen's available area, and its minimum gives way to that
// area too, so that the whole window, its title bar included, stays on the
// screen (the dashboard scrolls what no longer fits). A place kept from the
// last launch is kept, moved only as far as it takes to bring the window
// onto the screen; otherwise the window opens centred.

#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QSize>

#include <optional>

namespace MainWindowPlacement {

struct Placement {
    QRect frame;        // the window with the window manager's frame, inside the available area
    QSize size;         // the window's own size, inside the frame
    QSize minimumSize;  // the smallest the window may be made
};

// `available`: the screen's available area (QScreen::availableGeometry());
// `frame`: the window manager's frame around the window (none known yet:
// zero); `preferred`: the size the window would have (its default, or the
// one kept from the last launch); `minimum`: the smallest its content allows;
// `at`: the frame's kept top-left corner, if any.
Placement fit(const QRect& available, const QMargins& frame, QSize preferred, QSize minimum,
              std::optional<QPoint> at = std::nullopt);

}  // namespace MainWindowPlacement
