// The real application on an X server without a window manager (Xvfb): the
// windows it opens after the main window (a utility window, a save dialog, a
// popup menu) show their content on the screen as the screen is read back.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "ApplicationHome.h"
#include "ProcessWatch.h"
#include "VirtualDisplay.h"

namespace {

const std::string kMainWindowTitle = "Kelvane – Stress Test: Power and Thermal Telemetry for Mac";

std::filesystem::path applicationProgram()
{
    return std::filesystem::path(KELVANE_TEST_BUNDLE_DIR) / "Contents" / "MacOS" / "Kelvane";
}

// The share of the region's pixels that are pure black.
double blackShare(const ScreenImage& image, const ScreenRegion& region)
{
    int black = 0;
    for (int y = region.top; y <= region.bottom; ++y) {
        for (int x = region.left; x <= region.right; ++x) {
            const ScreenColour& pixel = image.at(x, y);
            black += pixel.red == 0 && pixel.green == 0 && pixel.blue == 0 ? 1 : 0;
        }
    }
    return double(black) / (double(region.width()) * region.height());
}

std::optional<ShownWindow> windowTitled(const VirtualDisplay& display, const std::string& title)
{
    for (const ShownWindow& window : display.shownWindows()) {
        if (window.title == title) {
            return window;
        }
    }
    return std::nullopt;
}

}  // namespace

TEST(XServerWindows, WithoutAWindowManagerEveryNewWindowShowsItsContent)
{
    if (const std::string tool = missingDisplayTool(); !tool.empty()) {
        GTEST_SKIP() << tool << " is missing (the packages xvfb, x11-utils, x11-apps and xdotool)";
    }
    ApplicationHome home;
    const VirtualDisplay server(home.home.path(), 1600, 1200);
    ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
    ScopedEnvironment platformVariable("QT_QPA_PLATFORM", "xcb");
    ScopedEnvironment displayVariable("DISPLAY", server.name());
    ChildProcess application(applicationProgram(), {});
    ASSERT_GT(application.pid(), 0);
    ASSERT_TRUE(eventually([&] {
        return home.log().find("] Monitor: starting (") != std::string::npos || processHasEnded(application.pid());
    }));
    std::optional<ShownWindow> main;
    ASSERT_TRUE(eventually([&] { return (main = windowTitled(server, kMainWindowTitle)).has_value(); })) << home.log();

    // Each opens over the main window; the new window is the topmost one.
    struct Row {
        const char* what;
        std::function<void()> open;
        std::string title;
    };
    const Row rows[] = {
        {"the settings window (Ctrl+,)", [&] { server.typeKeys(main->id, "ctrl+comma"); }, "Settings"},
        {"the menu bar's first menu, clicked", [&] { server.click(main->region.left + 12, main->region.top + 8); },
         "Kelvane"},
        {"the save dialog of Dump All Sensors (Ctrl+Alt+Shift+X)",
         [&] {
             server.typeKeys(main->id, "Escape");
             server.typeKeys(main->id, "ctrl+alt+shift+x");
         },
         "Save As"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        row.open();
        std::optional<ShownWindow> opened;
        ASSERT_TRUE(eventually([&] {
            const auto windows = server.shownWindows();
            if (!windows.empty() && windows.front().title == row.title && windows.front().id != main->id) {
                opened = windows.front();
            }
            return opened.has_value();
        })) << "no window \""
            << row.title << "\" came up";
        // Drawn once it is up: the screen shows it, not a black hole.
        double black = 1.0;
        eventually(
            [&] {
                const auto image = server.capture();
                black = image ? blackShare(*image, opened->region) : 1.0;
                return black < 0.05;
            },
            std::chrono::seconds(5));
        EXPECT_LT(black, 0.05) << row.title << " at " << opened->region.left << "," << opened->region.top;
    }
    application.signal(SIGTERM);
    EXPECT_TRUE(eventually([&] { return processHasEnded(application.pid()); }));
}
