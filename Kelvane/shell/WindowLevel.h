#pragma once

// A top-level window's level: the normal one, or floating above every normal
// window (Qt::WindowStaysOnTopHint; _NET_WM_STATE_ABOVE on X). The level
// changes in place on a shown window. setWindowFlags() would hide the window
// and map it anew, above every window opened meanwhile: the report of the
// test that has just ended would open behind the main window.

class QWidget;

namespace WindowLevel {

void setFloating(QWidget& window, bool floating);
bool isFloating(const QWidget& window);

}  // namespace WindowLevel
