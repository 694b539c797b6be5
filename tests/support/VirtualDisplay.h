#pragma once

// A real X server for tests of the application's windows (Xvfb), and what a
// user does and sees on it, through the X tools: which windows are shown
// (xwininfo), the screen's pixels (xwd), a click and keys typed (xdotool).
// A real window manager (openbox) on it frames, places, stacks and focuses
// the windows as a desktop does, and says through the root window which
// window is active and how the windows are stacked (xprop).
//
// The server picks a display number that no other server holds (also in the
// abstract socket namespace, which a check of /tmp/.X11-unix cannot see) and
// writes it once it takes clients; it does not reset when a client leaves.
// It ends with the object.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ProcessWatch.h"

// The tools a test on the X server needs; the first that is missing, or empty.
std::string missingDisplayTool();
// The same for a test with a window manager (those and openbox, xprop).
std::string missingWindowManagerTool();

// An RGB colour as the screen holds it.
struct ScreenColour {
    int red = 0;
    int green = 0;
    int blue = 0;
};

// A rectangle of the screen, its edges inclusive.
struct ScreenRegion {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;

    int width() const { return right - left + 1; }
    int height() const { return bottom - top + 1; }
    int centreX() const { return (left + right) / 2; }
    int centreY() const { return (top + bottom) / 2; }
    bool contains(int x, int y) const { return x >= left && x <= right && y >= top && y <= bottom; }
};

// A top-level window shown on the screen.
struct ShownWindow {
    std::string id;  // the X window, as "0x…"
    std::string title;
    ScreenRegion region;
};

// The whole screen at one moment.
struct ScreenImage {
    int width = 0;
    int height = 0;
    std::vector<ScreenColour> pixels;  // row by row

    std::size_t index(int x, int y) const
    {
        return static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x);
    }
    const ScreenColour& at(int x, int y) const { return pixels[index(x, y)]; }
};

// Reads an XWD image of a true-colour screen (xwd's file format); nothing
// when the file is not one.
std::optional<ScreenImage> readXwdImage(const std::string& bytes);

// The filled capsules of a colour on the screen: the connected areas of
// pixels within `tolerance` of the colour in each channel that are wider than
// twice their height, at least 20 pixels high, and filled for at least half
// of their bounding box (an outline or an icon of the colour is not one). In
// reading order.
std::vector<ScreenRegion> filledCapsules(const ScreenImage& image, ScreenColour colour, int tolerance = 3);

class VirtualDisplay {
public:
    // Starts the server with one screen of the size; its messages and the
    // display number go to files in `folder`.
    VirtualDisplay(const std::filesystem::path& folder, int width = 1400, int height = 1000);
    ~VirtualDisplay();
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    // ":<number>" once the server takes clients; empty when it did not start.
    const std::string& name() const { return name_; }

    // Whether a window of exactly this title is mapped and viewable.
    bool showsWindow(const std::string& title) const;
    // The top-level windows mapped and viewable now, the topmost first.
    std::vector<ShownWindow> shownWindows() const;
    // The screen now; nothing when it cannot be read.
    std::optional<ScreenImage> capture() const;
    // Moves the pointer to the point of the screen and clicks the first button.
    bool click(int x, int y) const;
    // Gives the window the keyboard focus and types the keys there, in
    // xdotool's names ("ctrl+comma").
    bool typeKeys(const std::string& windowId, const std::string& keys) const;
    // Types the keys into whichever window has the keyboard focus, as a user
    // at the keyboard does.
    bool pressKeys(const std::string& keys) const;

private:
    std::filesystem::path folder_;
    std::optional<ChildProcess> server_;
    std::string name_;
};

// A window as the window manager manages it.
struct ManagedWindow {
    std::string id;  // the application's own window, as "0x…"
    std::string title;
    ScreenRegion frame;   // the window with the manager's frame around it
    ScreenRegion client;  // the window alone
    bool above = false;   // in the layer above normal windows (_NET_WM_STATE_ABOVE)
    // The smallest the application lets the window be made (WM_NORMAL_HINTS);
    // zero when it sets none.
    int minimumWidth = 0;
    int minimumHeight = 0;
};

// openbox on the display: an EWMH window manager that honours
// _NET_WM_STATE_ABOVE and WM_TRANSIENT_FOR, gives new windows the focus and
// keeps _NET_ACTIVE_WINDOW and _NET_CLIENT_LIST_STACKING on the root window.
// It ends with the object.
class WindowManager {
public:
    // Starts it and waits until it manages the screen; its own messages go
    // to a file in `folder`.
    WindowManager(const VirtualDisplay& display, const std::filesystem::path& folder);
    ~WindowManager();
    WindowManager(const WindowManager&) = delete;
    WindowManager& operator=(const WindowManager&) = delete;

    bool manages() const { return manages_; }
    // The managed windows, the topmost first, as the manager stacks them.
    std::vector<ManagedWindow> windows() const;
    // The managed window of exactly this title, if one is mapped.
    std::optional<ManagedWindow> window(const std::string& title) const;
    // The window the manager calls active; empty when none is.
    std::string activeWindow() const;

private:
    std::string display_;
    std::optional<ChildProcess> process_;
    bool manages_ = false;
};
