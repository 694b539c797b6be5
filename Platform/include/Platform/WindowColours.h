#pragma once

// The colours of the application's windows on the desktop's window system.
//
// On X11 every window draws through a colormap. Qt gives each window a
// colormap of its own, even when the window uses the screen's own visual;
// putting a colormap in force ("installing" it) is the window manager's task.
// Without a window manager nothing installs it, and whoever reads the screen
// by its installed colormaps (a screenshot such as xwd, a screen recorder)
// sees such a window black wherever it lies over another of the
// application's windows, although its pixels are drawn. A window whose visual
// is the screen's own needs no colormap of its own: WindowColours gives every
// such window of the application the screen's default colormap, which is
// always installed, as soon as the window system makes the window and before
// it is shown.
//
// Elsewhere (Wayland, the offscreen platform of the tests) it does nothing.

#include <QObject>

class QWindow;

namespace platform {

class WindowColours final : public QObject {
public:
    // Watches every window the application makes from now on.
    explicit WindowColours(QObject* parent = nullptr);
    ~WindowColours() override;

    // Gives the window the screen's default colormap when its visual is the
    // screen's own; true when the window now draws through it.
    static bool useScreenColormap(QWindow* window);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

}  // namespace platform
