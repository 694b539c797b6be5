// The real application on an X server (Xvfb). Without a window manager: the
// windows it opens after the main window (a utility window, a save dialog, a
// popup menu) show their content on the screen as the screen is read back.
// With one (openbox), on a laptop's screen and on a large one: the main
// window opens whole on the screen, its title bar included.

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

// The application started on the X server, until the object goes.
struct ApplicationOnServer {
    explicit ApplicationOnServer(const VirtualDisplay& server)
        : platformVariable("QT_QPA_PLATFORM", "xcb")
        , displayVariable("DISPLAY", server.name())
        , process(applicationProgram(), {})
    {}

    // Whether it came to monitor (its dashboard is in the main window) and
    // still runs.
    bool monitors(const ApplicationHome& home) const
    {
        return process.pid() > 0 && eventually([&] {
                   return home.log().find("] Monitor: starting (") != std::string::npos ||
                          processHasEnded(process.pid());
               }) &&
               !processHasEnded(process.pid());
    }

    ScopedEnvironment platformVariable;
    ScopedEnvironment displayVariable;
    ChildProcess process;
};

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
    ApplicationOnServer running(server);
    const ChildProcess& application = running.process;
    ASSERT_TRUE(running.monitors(home)) << home.log();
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

TEST(XServerWindows, WithAWindowManagerTheMainWindowOpensWithinTheScreenItsSizesGivingWayWhereTheyMust)
{
    if (const std::string tool = missingWindowManagerTool(); !tool.empty()) {
        GTEST_SKIP() << tool << " is missing (the packages xvfb, x11-utils, x11-apps, xdotool and openbox)";
    }
    struct Row {
        int width;
        int height;
        bool keepsItsSize;  // 1220 × 880 and the dashboard's minimum, as on a large screen
    };
    const Row rows[] = {{1280, 800, false}, {1366, 768, false}, {1600, 1200, true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.width) + " x " + std::to_string(row.height));
        ApplicationHome home;
        const VirtualDisplay server(home.home.path(), row.width, row.height);
        ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
        const WindowManager manager(server, home.home.path());
        ASSERT_TRUE(manager.manages()) << "openbox did not take the screen";
        ApplicationOnServer running(server);
        const ChildProcess& application = running.process;
        // The dashboard, with its minimum, is in the window once it monitors.
        ASSERT_TRUE(running.monitors(home)) << home.log();
        const ScreenRegion screen{0, 0, row.width - 1, row.height - 1};
        std::optional<ManagedWindow> main;
        const bool inside = eventually(
            [&] {
                main = manager.window(kMainWindowTitle);
                return main && screen.contains(main->frame.left, main->frame.top) &&
                       screen.contains(main->frame.right, main->frame.bottom);
            },
            std::chrono::seconds(10));
        ASSERT_TRUE(main.has_value()) << "the main window never mapped";
        EXPECT_TRUE(inside) << "frame " << main->frame.width() << "x" << main->frame.height() << "+" << main->frame.left
                            << "+" << main->frame.top;
        // Nor can it be made larger than the screen by its minimum.
        const int frameWidth = main->frame.width() - main->client.width();
        const int frameHeight = main->frame.height() - main->client.height();
        EXPECT_GT(frameHeight, 0) << "openbox frames the window";
        EXPECT_LE(main->minimumWidth + frameWidth, row.width);
        EXPECT_LE(main->minimumHeight + frameHeight, row.height);
        if (row.keepsItsSize) {
            EXPECT_EQ(main->client.width(), 1220);
            EXPECT_EQ(main->client.height(), 880);
            EXPECT_EQ(main->minimumWidth, 1100);
            EXPECT_GT(main->minimumHeight, 775) << "the dashboard's 775 and the menu bar";
        } else {
            EXPECT_EQ(main->frame.height(), row.height) << "as tall as the screen lets it be";
            EXPECT_EQ(main->client.width(), 1220);
        }
        application.signal(SIGTERM);
        EXPECT_TRUE(eventually([&] { return processHasEnded(application.pid()); }));
    }
}
