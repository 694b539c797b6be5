// The application's windows on a real X server with a real window manager
// (Xvfb and openbox), the shell running in this process on the model's fakes:
// what the window manager stacks on top and makes active as the user opens
// windows with real clicks and keys, and where a key typed next goes.
//
// The server and its window manager are this program's own: started once,
// before the application connects to them, at a laptop's 1366 × 768.

#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>

#include "ShellRig.h"
#include "TemporaryDirectory.h"
#include "VirtualDisplay.h"
#include "dashboard/ContentView.h"
#include "dashboard/TestControlRow.h"
#include "reports/HistoryView.h"
#include "shell/MenuCommands.h"
#include "ui/InlineButton.h"

using namespace std::chrono_literals;

namespace {

struct Desktop {
    Desktop()
        : display(folder.path(), 1366, 768)
        , manager(display, folder.path())
        , platform("QT_QPA_PLATFORM", "xcb")
        , displayVariable("DISPLAY", display.name())
    {}

    TemporaryDirectory folder;
    VirtualDisplay display;
    WindowManager manager;
    ScopedEnvironment platform;
    ScopedEnvironment displayVariable;
};

// The desktop of this program; it outlives the application, which the test
// environment deletes after the last test.
Desktop& desktop()
{
    static const auto shared = std::make_unique<Desktop>();
    return *shared;
}

unsigned long windowNumber(const std::string& id)
{
    return id.empty() ? 0 : std::stoul(id, nullptr, 16);
}

unsigned long windowNumber(const QWidget* window)
{
    return window != nullptr && window->windowHandle() != nullptr ? static_cast<unsigned long>(window->winId()) : 0;
}

// Whether the window is the topmost the window manager stacks and the one it
// calls active; the Qt events meanwhile are delivered.
::testing::AssertionResult onTopAndActive(const QWidget* window)
{
    const WindowManager& manager = desktop().manager;
    std::string top;
    std::string active;
    const bool reached = QTest::qWaitFor(
        [&] {
            const std::vector<ManagedWindow> windows = manager.windows();
            top = windows.empty() ? std::string() : windows.front().title;
            active = manager.activeWindow();
            return window != nullptr && !windows.empty() && windowNumber(windows.front().id) == windowNumber(window) &&
                   windowNumber(active) == windowNumber(window);
        },
        10'000);
    if (reached) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "topmost: \"" << top << "\", active: " << active;
}

// The windows from the top down, for a failure's message.
std::string describe(const std::vector<ManagedWindow>& windows)
{
    std::string text;
    for (const ManagedWindow& window : windows) {
        text += "\"" + window.title + "\"" + (window.above ? " (above)" : "") + "\n";
    }
    return text;
}

// The top-level windows of the widgets that received key presses.
class KeyRecorder final : public QObject {
public:
    KeyRecorder() { QApplication::instance()->installEventFilter(this); }
    ~KeyRecorder() override { QApplication::instance()->removeEventFilter(this); }
    KeyRecorder(const KeyRecorder&) = delete;
    KeyRecorder& operator=(const KeyRecorder&) = delete;

    bool eventFilter(QObject* receiver, QEvent* event) override
    {
        if (event->type() == QEvent::KeyPress) {
            if (auto* widget = qobject_cast<QWidget*>(receiver)) {
                windows.push_back(widget->window());
            }
        }
        return false;
    }

    std::vector<QPointer<QWidget>> windows;
};

// A real click (the X server's pointer) at the middle of the widget.
bool clickOn(const QWidget* widget)
{
    const QPoint centre = widget->mapToGlobal(widget->rect().center());
    return desktop().display.click(centre.x(), centre.y());
}

class WindowManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const std::string tool = missingWindowManagerTool(); !tool.empty()) {
            GTEST_SKIP() << tool << " is missing (the packages xvfb, x11-utils, x11-apps, xdotool and openbox)";
        }
        ASSERT_FALSE(desktop().display.name().empty()) << "Xvfb did not start";
        ASSERT_TRUE(desktop().manager.manages()) << "openbox did not take the screen";
    }

    // Launches the shell with its dashboard and waits until the window
    // manager shows its main window active.
    void launch(ShellRig& rig)
    {
        rig.launch();
        ASSERT_EQ(rig.app->mainContent(), KelvaneApp::MainContent::dashboard);
        ASSERT_TRUE(onTopAndActive(rig.app->mainWindow()));
    }
};

}  // namespace

TEST_F(WindowManagerTest, DuringATestTheWindowsTheUserOpensComeAboveTheFloatingMainWindowWithTheKeyboard)
{
    ShellRig rig;
    launch(rig);
    MainWindow* main = rig.app->mainWindow();
    rig.startRunningTest();
    rig.scheduler().advance(2s);  // its first samples: the dashboard with the test's row
    ASSERT_TRUE(rig.model().tests().isRunning());
    ASSERT_TRUE(main->isFloating());
    ASSERT_TRUE(QTest::qWaitFor([&] {
        const auto window = desktop().manager.window(main->windowTitle().toStdString());
        return window && window->above;
    })) << "the window manager keeps the main window above normal windows during the test";

    auto* dashboard = qobject_cast<ContentView*>(main->content());
    ASSERT_NE(dashboard, nullptr);
    auto* controlRow = dashboard->findChild<TestControlRow*>();
    ASSERT_NE(controlRow, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return controlRow->rawTelemetryButton()->isVisible(); }));
    const VirtualDisplay& display = desktop().display;
    struct Row {
        const char* what;
        QString identifier;
        std::function<bool()> open;
    };
    const Row rows[] = {
        {"Raw Telemetry, by its shortcut", WindowRouter::debugData, [&] { return display.pressKeys("ctrl+shift+d"); }},
        {"Raw Telemetry, by the button on the test's row", WindowRouter::debugData,
         [&] { return clickOn(controlRow->rawTelemetryButton()); }},
        {"Send Sensor Report…, from the View menu", WindowRouter::sensorReport,
         [&] {
             QMenuBar* bar = main->menuBar();
             QAction* view = nullptr;
             for (QAction* action : bar->actions()) {
                 view = action->text() == QLatin1String("View") ? action : view;
             }
             const QPoint title = bar->mapToGlobal(bar->actionGeometry(view).center());
             if (view == nullptr || !display.click(title.x(), title.y()) ||
                 !QTest::qWaitFor([&] { return view->menu()->isVisible(); })) {
                 return false;
             }
             QMenu* menu = view->menu();
             const QPoint item =
                 menu->mapToGlobal(menu->actionGeometry(rig.app->commands().sendSensorReport()).center());
             return display.click(item.x(), item.y());
         }},
        {"Test History, by its button", WindowRouter::history, [&] { return clickOn(dashboard->historyButton()); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ASSERT_TRUE(onTopAndActive(main)) << "the main window is in front before";
        ASSERT_TRUE(row.open());
        QPointer<QWidget> opened;
        ASSERT_TRUE(QTest::qWaitFor([&] { return (opened = rig.app->router().window(row.identifier)) != nullptr; }));
        EXPECT_TRUE(onTopAndActive(opened));

        // What the user types next goes to the window in front of them.
        KeyRecorder keys;
        ASSERT_TRUE(display.pressKeys("x"));
        EXPECT_TRUE(QTest::qWaitFor([&] { return !keys.windows.empty(); }));
        for (const QPointer<QWidget>& receiver : keys.windows) {
            EXPECT_EQ(receiver.data(), opened.data());
        }
        opened->close();
        // The window manager hands the focus back to the main window.
        ASSERT_TRUE(QTest::qWaitFor([&] { return opened.isNull(); }));
    }

    // The test ends: every window returns to the normal level, the windows
    // opened from the main window still above it, and the test's report on
    // top of them all.
    QWidget* telemetry = rig.app->router().open(WindowRouter::debugData);
    ASSERT_TRUE(onTopAndActive(telemetry));
    rig.model().stopTest();
    rig.scheduler().runPending();
    ASSERT_FALSE(main->isFloating());
    QWidget* report = rig.app->router().window(WindowRouter::report);
    ASSERT_NE(report, nullptr);
    std::vector<ManagedWindow> windows;
    EXPECT_TRUE(QTest::qWaitFor([&] {
        windows = desktop().manager.windows();
        return windows.size() == 3 &&
               std::none_of(windows.begin(), windows.end(), [](const auto& w) { return w.above; }) &&
               windowNumber(windows[0].id) == windowNumber(report) &&
               windowNumber(windows[1].id) == windowNumber(telemetry) &&
               windowNumber(windows[2].id) == windowNumber(main);
    })) << describe(windows);
    rig.app->quit();
}

TEST_F(WindowManagerTest, ChoosingHistoryAgainBringsTheOpenWindowForwardWithTheTestsStoredMeanwhile)
{
    ShellRig rig;
    launch(rig);
    MainWindow* main = rig.app->mainWindow();
    auto* dashboard = qobject_cast<ContentView*>(main->content());
    ASSERT_NE(dashboard, nullptr);

    // A short recorded test, which the model stores; its report window closed.
    AppModelTestAccess::setTestLengthOverride(rig.model(), 5);
    rig.startRunningTest();
    rig.scheduler().advance(10s);
    ASSERT_TRUE(rig.model().report().reportData()) << rig.log().join('\n').toStdString();
    const ReportData report = *rig.model().report().reportData();
    ASSERT_EQ(rig.modelRig.storedReports().size(), 1u);
    rig.app->router().closeAll();
    ASSERT_FALSE(main->isFloating());
    ASSERT_TRUE(onTopAndActive(main));

    ASSERT_TRUE(clickOn(dashboard->historyButton()));
    QPointer<QWidget> window;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (window = rig.app->router().window(WindowRouter::history)) != nullptr; }));
    auto* history = window->findChild<HistoryView*>();
    ASSERT_NE(history, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return history->tests().size() == 1; }));
    ASSERT_TRUE(onTopAndActive(window));

    // The main window in front again (a click on its title bar), a second
    // copy of the test stored, and History chosen again.
    const auto frame = desktop().manager.window(main->windowTitle().toStdString());
    ASSERT_TRUE(frame.has_value());
    ASSERT_TRUE(
        desktop().display.click(frame->frame.centreX(), frame->frame.top + (frame->client.top - frame->frame.top) / 2));
    ASSERT_TRUE(onTopAndActive(main));
    ASSERT_TRUE(rig.reportServices().historyStore->save(report));
    ASSERT_TRUE(clickOn(dashboard->historyButton()));
    EXPECT_TRUE(onTopAndActive(window));
    EXPECT_EQ(rig.app->router().window(WindowRouter::history), window.data()) << "the open window, not a second one";
    EXPECT_TRUE(QTest::qWaitFor([&] { return history->tests().size() == 2; }, 5'000))
        << "the list shows " << history->tests().size() << " tests";
    rig.app->quit();
}
