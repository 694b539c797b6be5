// The windows by identifier, the menu commands and their shortcuts, the
// delegate's Window menu and tidy-up, full screen kept off, the menu-bar
// extra's host and the single running instance.

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <QFile>
#include <QMessageBox>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>

#include "Appearance.h"
#include "ProcessRunner.h"
#include "ProcessWatch.h"
#include "ShellRig.h"
#include "TestText.h"
#include "diagnostics/SensorReportView.h"
#include "shell/MenuBarExtra.h"
#include "shell/MenuCommands.h"
#include "shell/SingleInstance.h"
#include "ui/Colors.h"
#include "QStringPrinter.h"

using namespace std::chrono_literals;

namespace {

// Comparing whole vectors of these with the defaulted equality makes one EXPECT_EQ check a menu's
// order, length, texts and shortcuts together.
struct Item {
    QString title;
    QKeySequence shortcut;
    bool operator==(const Item&) const = default;
};

// Walks the actions in menu order. A separator is written as "—", so its place counts in a
// comparison too; an action without a shortcut gives an empty key sequence, which equals the {} in
// the expected lists.
std::vector<Item> items(const QMenu* menu)
{
    std::vector<Item> found;
    for (const QAction* action : menu->actions()) {
        found.push_back({action->isSeparator() ? QStringLiteral("—") : action->text(), action->shortcut()});
    }
    return found;
}

// The title must match exactly and the first match wins. The result is null when no title matches,
// and also when the matching action carries no menu, so callers assert on it before use.
QMenu* menuTitled(QMenuBar* bar, const QString& title)
{
    for (QAction* action : bar->actions()) {
        if (action->text() == title) {
            return action->menu();
        }
    }
    return nullptr;
}

}  // namespace

// The loop leaves each window open on purpose: the count after it relies on all five still being
// there. open() makes or reuses a window, while window() is used to look without making one.
TEST(WindowRouter, OpeningAnIdentifierTwiceGivesOneWindowBroughtForward)
{
    ShellRig rig;
    rig.launch();
    WindowRouter& router = rig.app->router();
    for (const QString& identifier : {WindowRouter::debugData, WindowRouter::sensorReport, WindowRouter::history,
                                      WindowRouter::report, WindowRouter::settings}) {
        SCOPED_TRACE(identifier.toStdString());
        QWidget* first = router.open(identifier);
        ASSERT_NE(first, nullptr);
        // Minimized first, so that the second open() has to restore the window and not merely
        // return the same pointer.
        first->showMinimized();
        QWidget* second = router.open(identifier);
        EXPECT_EQ(first, second);
        EXPECT_FALSE(second->isMinimized());
        EXPECT_TRUE(second->isVisible());
    }
    // Five identifiers opened twice each must still count as five windows. An unknown identifier
    // gives null and no window.
    EXPECT_EQ(router.openWindowCount(), 5);
    EXPECT_EQ(router.open(QStringLiteral("no-such-window")), nullptr);

    // A closed window is made afresh.
    QPointer<QWidget> history = router.window(WindowRouter::history);
    history->close();
    // No event loop is running at this point, so a deletion deferred by close() would stay
    // pending. Delivering those events by hand lets the QPointer become null before the next line
    // looks at it.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(history.isNull());
    EXPECT_EQ(router.window(WindowRouter::history), nullptr);
    EXPECT_NE(router.open(WindowRouter::history), nullptr);
}

TEST(WindowRouter, EachWindowHasItsTitleAndSize)
{
    ShellRig rig;
    rig.launch();
    struct Row {
        QString identifier;
        QString title;
        QSize size;
        // A window counts as fixed when its minimum and maximum sizes are equal, which leaves the
        // user no room to resize it.
        bool fixed;
    };
    const Row rows[] = {
        {WindowRouter::debugData, "Raw Telemetry", {680, 600}, false},
        {WindowRouter::sensorReport, "Sensor Report", {620, 560}, true},
        {WindowRouter::history, "Test History", {560, 400}, false},
        {WindowRouter::report, "Test Report", {1100, 700}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.identifier.toStdString());
        QWidget* window = rig.app->router().open(row.identifier);
        EXPECT_EQ(window->windowTitle(), row.title);
        EXPECT_EQ(window->size(), row.size);
        // Checks both directions: the sensor report must have equal limits, and the other three
        // must have limits that differ.
        EXPECT_EQ(window->minimumSize() == window->maximumSize(), row.fixed);
    }
    // Without a report the report window says so.
    const auto labels = rig.app->router().window(WindowRouter::report)->findChildren<QLabel*>();
    // Exactly one label is expected, so the sentence read below is the only label text in the
    // window.
    ASSERT_EQ(labels.size(), 1);
    EXPECT_EQ(labels.first()->text(), QStringLiteral("No report data available."));
}

TEST(MenuCommands, TheMenusHoldTheCommandsWithTheirShortcutsInOrder)
{
    ShellRig rig;
    rig.launch();
    QMenuBar* bar = rig.app->mainWindow()->menuBar();
    QMenu* application = menuTitled(bar, QStringLiteral("Kelvane"));
    QMenu* view = menuTitled(bar, QStringLiteral("View"));
    ASSERT_NE(application, nullptr);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(items(application), (std::vector<Item>{{"About Kelvane", {}},
                                                     {"Check for Updates…", {}},
                                                     {"—", {}},
                                                     {"Settings…", QKeySequence(Qt::CTRL | Qt::Key_Comma)},
                                                     {"—", {}},
                                                     {"Quit", QKeySequence(Qt::CTRL | Qt::Key_Q)}}));
    EXPECT_EQ(items(view),
              (std::vector<Item>{{"Raw Telemetry", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_D)},
                                 {"Dump All Sensors", QKeySequence(Qt::CTRL | Qt::ALT | Qt::SHIFT | Qt::Key_X)},
                                 {"Send Sensor Report…", {}}}));
    for (QMenu* menu : {application, view}) {
        for (const QAction* action : menu->actions()) {
            // Entries without a shortcut are passed over, as the context matters only where there
            // is a key. Qt's default context would limit a shortcut to the window holding the
            // menu; the application-wide one lets it work from the other windows.
            if (!action->shortcut().isEmpty()) {
                EXPECT_EQ(action->shortcutContext(), Qt::ApplicationShortcut) << action->text().toStdString();
            }
        }
    }
    // Enabled while the chip check is pending, and after it found the chip supported.
    EXPECT_TRUE(rig.app->commands().sendSensorReport()->isEnabled());
    EXPECT_TRUE(rig.app->commands().dumpAllSensors()->isEnabled());
}

// The same action is examined under a light, a dark and again a light palette, so an icon coloured
// once at launch would fail in the middle step.
TEST(MenuCommands, TheRawTelemetryIconIsDrawnInTheAppearanceOfTheMenus)
{
    ShellRig rig;
    rig.launch();
    const QAction* rawTelemetry = rig.app->commands().rawTelemetry();
    // Asks the icon for a fresh pixmap at each call, so the answer follows the palette of that
    // moment. When no ink colour is found, an invalid QColor is compared in its place.
    const auto drawnIn = [rawTelemetry](const QColor& colour) {
        return nearlySameColour(inkColour(rawTelemetry->icon().pixmap(16).toImage()).value_or(QColor()), colour);
    };
    EXPECT_TRUE(drawnIn(ui::TextStyle::primary().light));
    {
        // The dark palette lasts as long as this object. The check after the block expects the
        // light colour again, so it depends on the scope ending first.
        const ApplicationPalette dark(darkPalette());
        EXPECT_TRUE(drawnIn(ui::TextStyle::primary().dark)) << "black on a dark menu";
    }
    EXPECT_TRUE(drawnIn(ui::TextStyle::primary().light));
}

// Builds up three windows in turn. The counts matter as much as the lookups, because they show
// that a repeated command reuses its window.
TEST(MenuCommands, TheCommandsOpenTheirWindowsAndAboutSwitchesSettingsToItsTab)
{
    ShellRig rig;
    rig.launch();
    MenuCommands& commands = rig.app->commands();
    WindowRouter& router = rig.app->router();

    commands.rawTelemetry()->trigger();
    // The repeated trigger must not add a window: the count below is 2, one for raw telemetry and
    // one for the sensor report.
    commands.rawTelemetry()->trigger();
    EXPECT_NE(router.window(WindowRouter::debugData), nullptr);
    commands.sendSensorReport()->trigger();
    EXPECT_NE(router.window(WindowRouter::sensorReport), nullptr);
    EXPECT_EQ(router.openWindowCount(), 2);

    commands.settings()->trigger();
    auto* tabs = router.window(WindowRouter::settings)->findChild<QTabWidget*>();
    ASSERT_NE(tabs, nullptr);
    EXPECT_EQ(tabs->tabText(tabs->currentIndex()), QStringLiteral("Updates"));
    // Settings is already open here. The tab widget found earlier is read again, so About has to
    // switch that same window, and the count rises only from 2 to 3.
    commands.about()->trigger();
    EXPECT_EQ(tabs->tabText(tabs->currentIndex()), QStringLiteral("About"));
    EXPECT_EQ(router.openWindowCount(), 3);
}

TEST(MenuCommands, DumpAllSensorsSavesTheDumpWhereThePanelSaysAndTheReportWindowHoldsItsScreen)
{
    ShellRig rig;
    rig.launch();
    TemporaryDirectory folder;
    const QString path = QString::fromStdString((folder.path() / "dump.txt").string());
    // The answer must be in place before the command runs, because the panel is asked during
    // trigger(). The file is read straight afterwards, so the dump has to be written by the time
    // trigger() returns.
    rig.modelRig.savePanel.answer = path;
    rig.app->commands().dumpAllSensors()->trigger();
    // Only the start of the suggested name is fixed by this check; what follows the prefix is left
    // open.
    EXPECT_TRUE(rig.modelRig.savePanel.lastRequest.suggestedFileName.startsWith(QStringLiteral("Kelvane_SensorDump_")));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray dump = file.readAll();
    EXPECT_TRUE(dump.startsWith("=== Kelvane Full Sensor Dump ===\n"));
    // The closing line has no newline after it, unlike the heading, so appending one would fail
    // here.
    EXPECT_TRUE(dump.endsWith("\n=== End Dump ==="));

    rig.app->commands().sendSensorReport()->trigger();
    QWidget* window = rig.app->router().window(WindowRouter::sensorReport);
    ASSERT_NE(window, nullptr);
    auto* screen = window->findChild<SensorReportView*>();
    ASSERT_NE(screen, nullptr);
    // Shown in its own window, the screen has no quit button.
    EXPECT_EQ(screen->quitButton(), nullptr);
    EXPECT_EQ(window->size(), QSize(620, 560));
}

TEST(MenuCommands, ADumpThatCannotBeWrittenSaysWhyAndACancelledOneSaysNothing)
{
    ShellRig rig;
    rig.launch();
    QWidget* main = rig.app->mainWindow();
    main->show();
    // Shortcuts are matched against the active window, so the key presses below would do nothing
    // until the main window is really active.
    QApplication::setActiveWindow(main);
    ASSERT_TRUE(QTest::qWaitForWindowActive(main));
    // Looks up the active window at each press, and sends the keys through the shortcut system
    // instead of triggering the action directly.
    const auto pressDump = [&] {
        QTest::keyClick(QApplication::activeWindow(), Qt::Key_X,
                        Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier);
    };

    // An empty optional is how the fake panel reports that the user cancelled.
    rig.modelRig.savePanel.answer = std::nullopt;
    // Taken before the press, so the comparison below shows that a cancelled dump adds no line to
    // the log.
    const qsizetype linesBefore = rig.log().size();
    pressDump();
    EXPECT_EQ(rig.modelRig.savePanel.runs, 1);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << "a cancelled panel says nothing";
    EXPECT_EQ(rig.log().size(), linesBefore);

    // New files cannot be created in /proc, not even by root, so the write fails whichever user
    // runs the tests.
    rig.modelRig.savePanel.answer = QStringLiteral("/proc/dump.txt");
    // The call returns while the alert is still open, which lets the test inspect it. An alert
    // that ran its own event loop would block here.
    pressDump();
    auto* alert = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    ASSERT_NE(alert, nullptr) << "a failed dump looks like a saved one";
    EXPECT_EQ(alert->text(), QStringLiteral("The sensor dump could not be saved."));
    // The path is split for the reader: "/proc/dump.txt" becomes "dump.txt in /proc:", with the
    // reason starting on the next line. The log line checked below keeps the full path.
    EXPECT_TRUE(alert->informativeText().startsWith(QStringLiteral("dump.txt in /proc:\n")))
        << alert->informativeText().toStdString();
    EXPECT_TRUE(rig.log().back().contains(QStringLiteral("/proc/dump.txt"))) << rig.log().back().toStdString();
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/proc/dump.txt")));
    // Return presses the alert's default button, which must be enough to dismiss it.
    QTest::keyClick(alert, Qt::Key_Return);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST(MenuCommands, ShortcutsWorkFromAnyWindowOfTheApplication)
{
    ShellRig rig;
    rig.launch();
    QWidget* history = rig.app->router().open(WindowRouter::history);
    // Moves activity away from the main window, which holds the menu bar, so the shortcuts are
    // tried from a window without those menus.
    QApplication::setActiveWindow(history);
    ASSERT_TRUE(QTest::qWaitForWindowActive(history));
    QTest::keyClick(history, Qt::Key_D, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_NE(rig.app->router().window(WindowRouter::debugData), nullptr);
    // Raw telemetry has just opened and may have become active, so the quit key goes to whichever
    // window is active now.
    QTest::keyClick(QApplication::activeWindow(), Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(rig.eventLoopExits, 1);
}

TEST(MenuCommands, TheQuitKeyOnTheRequiredUpdateScreenQuitsOnce)
{
    // The screen's "Esci" answers the quit key; the menu's Quit shares it
    // without making it ambiguous.
    ShellRig rig;
    // The module and the server's answer must both be set before launch(). With 27 below the
    // minimumBuild of 30, the launch lands on the required-update screen even though "critical" is
    // false.
    rig.useUpdateModule("27");
    rig.statusServer.body = R"({"latest":{"version":"1.3","build":31,"critical":false,"notes":"- Faster"},)"
                            R"("minimumBuild":30,"releases":[]})";
    rig.launch();
    ASSERT_EQ(rig.app->mainContent(), KelvaneApp::MainContent::updateRequired);
    QWidget* window = rig.app->mainWindow();
    QApplication::setActiveWindow(window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    // The key is sent to the focused widget, as a real key press would be, so there has to be one.
    ASSERT_NE(QApplication::focusWidget(), nullptr);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Q, Qt::ControlModifier);
    // One exit is the only right count. Two would mean that the screen and the menu both answered;
    // none would fit an ambiguous shortcut, for which Qt activates neither action.
    EXPECT_EQ(rig.eventLoopExits, 1);
}

TEST(AppDelegate, AfterLaunchTheWindowMenuIsRebuiltAndRestoredReportAndHistoryWindowsClose)
{
    ShellRig rig;
    // The delayed tidy-up must still be pending when this returns, because the test steps the
    // clock through it below.
    rig.make().launch();
    QMenuBar* bar = rig.app->mainWindow()->menuBar();
    // Windows the platform would have restored, and one opened early.
    QWidget report;
    // These are plain widgets with nothing but a title, so the title is all the tidy-up has to
    // recognise them by. They live on the stack and are therefore checked by visibility, not by
    // deletion.
    report.setWindowTitle(QStringLiteral("Test Report"));
    QWidget history;
    history.setWindowTitle(QStringLiteral("Test History"));
    QWidget raw;
    raw.setWindowTitle(QStringLiteral("Raw Telemetry"));
    for (QWidget* window : {&report, &history, &raw}) {
        window->show();
    }
    // A Window menu made before the tidy is replaced.
    bar->addMenu(QStringLiteral("Window"));

    // Pins the delay from both sides: after 299 ms nothing has changed, and the next millisecond,
    // the 300th, closes the windows and builds the menu.
    rig.scheduler().advance(299ms);
    EXPECT_TRUE(report.isVisible());
    EXPECT_EQ(rig.app->delegate().windowMenu(), nullptr);
    rig.scheduler().advance(1ms);
    EXPECT_FALSE(report.isVisible());
    EXPECT_FALSE(history.isVisible());
    EXPECT_TRUE(raw.isVisible());

    QMenu* window = rig.app->delegate().windowMenu();
    ASSERT_NE(window, nullptr);
    // The rebuilt menu stands last on the bar.
    EXPECT_EQ(bar->actions().last()->menu(), window);
    int windowMenus = 0;
    for (QAction* action : bar->actions()) {
        // Counting by title shows that the menu added by hand above is gone, and not just followed
        // by a second one.
        windowMenus += action->text() == QStringLiteral("Window") ? 1 : 0;
    }
    EXPECT_EQ(windowMenus, 1);
    EXPECT_EQ(
        items(window),
        (std::vector<Item>{
            {"Minimize", QKeySequence(Qt::CTRL | Qt::Key_M)}, {"Zoom", {}}, {"—", {}}, {"Bring All to Front", {}}}));
    // As it opens, the open windows follow.
    emit window->aboutToShow();
    QStringList listed;
    // The menu held four fixed entries before the signal. Skipping five passes those and the one
    // after them, leaving the window titles.
    for (const QAction* action : window->actions().mid(5)) {
        listed.append(action->text());
    }
    EXPECT_TRUE(listed.contains(QStringLiteral("Raw Telemetry")));
    EXPECT_TRUE(listed.contains(rig.app->mainWindow()->windowTitle()));
    EXPECT_FALSE(listed.contains(QStringLiteral("Test Report")));
}

TEST(AppDelegate, NoWindowGoesFullScreenNotEvenOneMadeLongAfterLaunch)
{
    ShellRig rig;
    rig.launch();
    // An hour on the rig's clock, so the full-screen rule is shown not to lapse some time after
    // launch.
    rig.scheduler().advance(1h);
    // The state is read on the next line without waiting, so full screen has to be undone before
    // the call returns.
    rig.app->mainWindow()->showFullScreen();
    EXPECT_FALSE(rig.app->mainWindow()->isFullScreen());
    QWidget* later = rig.app->router().open(WindowRouter::debugData);
    later->showFullScreen();
    EXPECT_FALSE(later->isFullScreen());
    EXPECT_TRUE(later->isVisible());
    // Made here and unknown to the router, this widget shows that the rule covers the
    // application's windows in general.
    QWidget plain;
    plain.showFullScreen();
    EXPECT_FALSE(plain.isFullScreen());
}

TEST(MenuBarExtra, TheSymbolFollowsTheRunningTestAndNoTrayIsLoggedOnce)
{
    ShellRig rig;
    rig.launch();
    MenuBarExtra* extra = rig.app->menuBarExtra();
    ASSERT_NE(extra, nullptr);
    EXPECT_FALSE(extra->hasTray());
    // The missing tray is reported once, and this is the only line with that prefix.
    EXPECT_EQ(rig.modelRig.linesStartingWith(QStringLiteral("MenuBarExtra:")).size(), 1);
    EXPECT_EQ(extra->currentSymbol(), QStringLiteral("hammer.fill"));
    // The symbol is read directly after the start and the stop, so it has to follow the model with
    // no delay.
    rig.startRunningTest();
    EXPECT_EQ(extra->currentSymbol(), QStringLiteral("bolt.fill"));
    rig.model().stopTest();
    EXPECT_EQ(extra->currentSymbol(), QStringLiteral("hammer.fill"));
}

TEST(MenuBarExtra, WithATrayItsIconOpensThePanelAsAPopup)
{
    ShellRig rig;
    rig.launch();
    // The application's own extra has no tray here, so a second one is built; its last argument,
    // true, makes hasTray() hold. The function passed in supplies the panel's content.
    MenuBarExtra extra(
        rig.model(), [] { return new QLabel(QStringLiteral("panel")); }, {}, true);
    ASSERT_TRUE(extra.hasTray());
    EXPECT_FALSE(extra.trayIcon()->icon().isNull());
    // The first call shows the panel and the second hides it. The panel object must survive
    // hiding, since it is read again afterwards.
    extra.togglePanel(QPoint(100, 10));
    ASSERT_NE(extra.panel(), nullptr);
    EXPECT_TRUE(extra.panel()->isVisible());
    // Qt closes a popup when the user clicks outside it, which is how a tray panel is expected to
    // behave.
    EXPECT_EQ(extra.panel()->windowType(), Qt::Popup);
    extra.togglePanel(QPoint(100, 10));
    EXPECT_FALSE(extra.panel()->isVisible());
}

// The share of the icon's square, drawn on a panel of the colour, that stands
// out from the panel (lightness at least 0.35 away from it).
double standsOut(const QIcon& icon, const QColor& panel)
{
    const QPixmap drawn = icon.pixmap(22);
    // Sized from the pixmap, not from 22, because an icon may deliver a smaller one. The opaque
    // format lets transparent parts take the panel's colour, so they differ from it by nothing.
    QImage onPanel(drawn.size(), QImage::Format_RGB32);
    onPanel.fill(panel);
    {
        // The block ends the painter before the pixels are read.
        QPainter painter(&onPanel);
        painter.drawPixmap(0, 0, drawn);
    }
    int standing = 0;
    for (int y = 0; y < onPanel.height(); ++y) {
        for (int x = 0; x < onPanel.width(); ++x) {
            // Differences count in both directions. On the grey panel, lightness about 0.50, a
            // pixel stands out at roughly 0.15 or below and at 0.85 or above, so a dark or a light
            // part of the icon can satisfy it.
            standing += std::abs(onPanel.pixelColor(x, y).lightnessF() - panel.lightnessF()) >= 0.35 ? 1 : 0;
        }
    }
    // The cast avoids integer division, which would give 0 for any partly covered icon. An empty
    // pixmap yields 0/0, not a number, and so fails the caller's comparison.
    return double(standing) / (onPanel.width() * onPanel.height());
}

TEST(MenuBarExtra, TheTrayIconReadsOnDarkMidAndLightPanelsAlike)
{
    ShellRig rig;
    rig.launch();
    MenuBarExtra extra(
        rig.model(), [] { return new QLabel(QStringLiteral("panel")); }, {}, true);
    ASSERT_TRUE(extra.hasTray());
    const std::pair<const char*, QColor> panels[] = {{"a dark panel", QColor(30, 30, 32)},
                                                     {"a grey panel", QColor(128, 128, 128)},
                                                     {"a light panel", QColor(240, 240, 240)}};
    // Idle comes first because the test, once started, is not stopped again.
    for (const bool running : {false, true}) {
        if (running) {
            rig.startRunningTest();
        }
        for (const auto& [panel, colour] : panels) {
            SCOPED_TRACE(extra.currentSymbol().toStdString() + " on " + panel);
            // On a full 22 × 22 icon, 484 pixels, a share of 0.15 means at least 73 pixels that
            // stand out.
            EXPECT_GE(standsOut(extra.trayIcon()->icon(), colour), 0.15);
        }
    }
}

TEST(SingleInstance, ASecondLaunchAsksTheFirstToComeForwardAndStepsBack)
{
    ensureWidgetApplication();
    TemporaryDirectory folder;
    const QString path = QString::fromStdString((folder.path() / "kelvane.instance").string());
    SingleInstance first({path});
    ASSERT_TRUE(first.claim());
    EXPECT_EQ(first.note(), QString());
    // The spy is attached before the second launch, so its request cannot slip by unseen.
    QSignalSpy asked(&first, &SingleInstance::activationRequested);
    SingleInstance second({path});
    EXPECT_FALSE(second.claim());
    // Both instances share this thread, so the first handles the request only while wait() runs
    // the event loop. wait() needs the signal to arrive during the wait itself.
    EXPECT_TRUE(asked.wait(5000));
    EXPECT_EQ(asked.count(), 1);

    // A socket left behind by a process that ended does not block the next launch.
    SingleInstance stale({QString::fromStdString((folder.path() / "stale.instance").string())});
    // The name is taken but nothing listens behind it, so claim() must succeed despite the
    // existing file.
    std::ofstream(folder.path() / "stale.instance") << "";
    EXPECT_TRUE(stale.claim());
}

TEST(SingleInstance, WithoutARuntimeFolderTheSocketLiesInAFolderOnlyTheUserMayEnter)
{
    ensureWidgetApplication();
    // A shared temporary folder, as /tmp and /dev/shm are.
    TemporaryDirectory shared;
    ::chmod(shared.path().c_str(), 01777);
    ScopedEnvironment runtime("XDG_RUNTIME_DIR", "");
    // Guards are undone in reverse order, so the environment is restored before the shared folder
    // is removed.
    ScopedEnvironment temporary("TMPDIR", shared.path().string());

    // The effective user id is part of the folder's name: for user 1000 it is "kelvane-1000".
    const auto folder = shared.path() / ("kelvane-" + std::to_string(::geteuid()));
    // This call already creates the folder, since it is examined below before anything is claimed.
    const SingleInstance::Place place = SingleInstance::defaultPlace();
    EXPECT_EQ(place.serverPath, QString::fromStdString((folder / "kelvane.instance").string()));
    EXPECT_EQ(place.note, QString()) << "the usual place needs no word in the log";
    struct stat info {};
    // lstat does not follow links, so a symbolic link to a directory would not pass as the
    // directory.
    ASSERT_EQ(::lstat(folder.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_uid, ::geteuid());
    // The mask keeps the set-id and sticky bits as well, so the mode must be exactly 0700; 01700
    // would fail.
    EXPECT_EQ(info.st_mode & 07777, 0700u);

    SingleInstance first(place);
    ASSERT_TRUE(first.claim());
    QSignalSpy asked(&first, &SingleInstance::activationRequested);
    // The place is worked out anew with the folder now existing. It must accept that folder and
    // give the same path, or the two launches would never meet.
    SingleInstance second(SingleInstance::defaultPlace());
    EXPECT_FALSE(second.claim());
    EXPECT_TRUE(asked.wait(5000));
}

TEST(SingleInstance, AnotherUserCannotKeepKelvaneFromStarting)
{
    if (::geteuid() != 0) {
        GTEST_SKIP() << "making another user's listener and folder needs root";
    }
    ensureWidgetApplication();
    TemporaryDirectory shared;
    ::chmod(shared.path().c_str(), 01777);
    constexpr uid_t other = 65534;

    // Another user listens where a launch looks for the running application.
    const auto socket = shared.path() / "kelvane.instance";
    const auto said = shared.path() / "listener.out";
    ChildProcess listener(KELVANE_TEST_SOCKET_PEER, {"listen", socket.string(), "--user", std::to_string(other)}, said);
    // Waits until the other user's process is listening. Claiming earlier could succeed simply
    // because nobody was there yet.
    ASSERT_TRUE(eventually([&] { return readFile(said).starts_with("ready"); })) << readFile(said);
    SingleInstance launch({QString::fromStdString(socket.string())});
    EXPECT_TRUE(launch.claim()) << "another user's listener is not the running Kelvane";
}

TEST(SingleInstance, AnotherUserWhoTakesItsFolderFirstCannotTurnTheCheckOff)
{
    if (::geteuid() != 0) {
        GTEST_SKIP() << "acting as another user needs root";
    }
    ensureWidgetApplication();
    constexpr uid_t other = 65534;
    // One way of occupying the folder's name: the commands that do it, run in order, and the
    // reason the note must then give.
    struct Squat {
        const char* what;
        std::vector<std::vector<std::string>> commands;  // as the other user; {place} and {theirs} filled in
        const char* said;
    };
    const Squat squats[] = {
        {"a folder of theirs", {{"mkdir", "-m", "0700", "{place}"}}, "belongs to another user (uid 65534)"},
        {"a link to a folder of theirs",
         {{"mkdir", "-m", "0777", "{theirs}"}, {"ln", "-s", "{theirs}", "{place}"}},
         "is a symbolic link"},
    };
    for (const Squat& squat : squats) {
        SCOPED_TRACE(squat.what);
        // A shared temporary folder, as /tmp is, and no private runtime folder.
        TemporaryDirectory shared;
        ::chmod(shared.path().c_str(), 01777);
        ScopedEnvironment runtime("XDG_RUNTIME_DIR", "");
        ScopedEnvironment temporary("TMPDIR", shared.path().string());
        // Gives each pass its own state folder inside the temporary one, so nothing from an
        // earlier pass or the real user's folders plays a part.
        ScopedEnvironment state("XDG_STATE_HOME", (shared.path() / "state").string());
        // The very name defaultPlace() would choose, taken by the other user before it is first
        // called.
        const std::string place = (shared.path() / ("kelvane-" + std::to_string(::geteuid()))).string();
        const std::string theirs = (shared.path() / "theirs").string();
        // Copied, because the placeholders are replaced in it while the table stays constant.
        for (std::vector<std::string> command : squat.commands) {
            for (std::string& word : command) {
                // Only a word that is wholly a placeholder changes: in "ln -s {theirs} {place}"
                // the last two words become paths and the first two stay.
                word = word == "{place}" ? place : word == "{theirs}" ? theirs : word;
            }
            const ProcessResult made = runProcessAsUser(other, command);
            // A failed step ends the test, as the claims below prove nothing unless the name is
            // really occupied.
            ASSERT_EQ(made.exitCode, 0) << made.standardError;
        }

        // Two launches: the second finds the first, which comes forward.
        SingleInstance first(SingleInstance::defaultPlace());
        ASSERT_TRUE(first.claim());
        QSignalSpy asked(&first, &SingleInstance::activationRequested);
        // Resolved separately from the first, this must arrive at the same fallback folder;
        // otherwise each launch would claim a socket of its own.
        SingleInstance second(SingleInstance::defaultPlace());
        EXPECT_FALSE(second.claim()) << "the second launch went on as a second instance";
        EXPECT_TRUE(asked.wait(5000));

        // The session log says what happened; nothing of ours went into their folder.
        const std::string note = first.note().toStdString();
        // The note names the refused path, the reason and the fallback, as in "<path> is a
        // symbolic link; using the private folder …". The fallback's own path is left unchecked.
        EXPECT_TRUE(note.starts_with(place + " " + squat.said + "; using the private folder ")) << note;
        EXPECT_TRUE(std::filesystem::is_empty(place)) << "the folder in their place (through the link: theirs)";
    }
}
