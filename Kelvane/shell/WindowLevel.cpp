/*
 * Keeps a window's stays-on-top hint the same in the widget's stored flags and, once one exists,
 * in the native window behind it.
 */
#include "shell/WindowLevel.h"

#include <QWidget>
#include <QWindow>

namespace WindowLevel {

void setFloating(QWidget& window, bool floating)
{
    Qt::WindowFlags flags = window.windowFlags();
    flags.setFlag(Qt::WindowStaysOnTopHint, floating);
    window.overrideWindowFlags(flags);
    if (QWindow* native = window.windowHandle()) {
        native->setFlags(flags);
    }
}

bool isFloating(const QWidget& window)
{
    return window.windowFlags().testFlag(Qt::WindowStaysOnTopHint);
}

}  // namespace WindowLevel
