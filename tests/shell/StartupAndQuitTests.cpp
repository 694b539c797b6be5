// The application shell's start-up order and its one quit path, on fakes and
// virtual time: what the main window shows after each step, which steps run
// for each outcome of the update gate and the chip check, and that every way
// to quit stops all work before the log's last lines.

#include <QAction>
#include <QCloseEvent>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QWindow>

#include <gtest/gtest.h>

#include "ShellRig.h"
#include "diagnostics/SensorReportView.h"
#include "shell/MachineDescription.h"
#include "shell/MainWindow.h"
#include "shell/MenuCommands.h"
#include "shell/WindowFactory.h"
#include "updates/RequiredUpdateView.h"
#include "QStringPrinter.h"

using namespace std::chrono_literals;
using Content = KelvaneApp::MainContent;

namespace {

// The rig's count() and indexOf() compare whole log entries, so the tests need this line in full,
// with the profile and chip of the rig's virtual machine.
QString monitorStart()
{
    return QStringLiteral("Monitor: starting (profile: VirtualMac1,1, chip: Apple Virtual SoC)");
}

// A status document whose minimum build is the given one.
QByteArray statusRequiring(int minimumBuild)
{
    // The newest build stays at 31 and the release list stays empty, so the minimum build is the
    // one thing that differs between tests. For a running build of 27, a minimum of 30 makes the
    // update required.
    return QByteArray(R"({"latest":{"version":"1.3","build":31,"critical":false,"notes":"- Faster start"},)"
                      R"("minimumBuild":)") +
           QByteArray::number(minimumBuild) + R"(,"releases":[]})";
}

// Counts the events of one type that reach an object.
class EventCounter : public QObject {
public:
    // The count belongs to the caller and is held by reference, so it has to be declared before
    // the counter and outlive it. Qt drops the filter by itself when the counter is destroyed.
    EventCounter(QObject* target, QEvent::Type type, int& count)
        : type_(type)
        , count_(count)
    {
        target->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == type_) {
            ++count_;
        }
        // Returning false passes the event on to the target, so the watched object behaves as it
        // would without the counter.
        return false;
    }

private:
    QEvent::Type type_;
    int& count_;
};

}  // namespace

TEST(Startup, TheMachineIsTheBundlesDescriptionElseTheBuiltInOneElseAReasonNotToStart)
{
    using Result = platform::VirtualSocDescriptor::Result;
    // The two descriptions differ in their model alone, which is enough to tell from the result
    // which one was chosen.
    platform::VirtualSocDescriptor bundled;
    bundled.identity.model = "VirtualMac9,9";
    platform::VirtualSocDescriptor builtIn;
    builtIn.identity.model = "VirtualMac1,1";

    struct Row {
        const char* what;
        Result bundle;
        Result fallback;
        std::optional<std::string> model;
        QString notice;
        QString failure;
    };
    // In the first row the fallback carries an error text of its own. Since notice and failure are
    // expected empty there, the row would fail if that text leaked into the result.
    const Row rows[] = {
        {"the bundle's", {bundled, {}}, {std::nullopt, "never read"}, "VirtualMac9,9", {}, {}},
        {"the built-in one",
         {std::nullopt, "cpu.efficiencyShare: out of range"},
         {builtIn, {}},
         "VirtualMac1,1",
         QStringLiteral("Platform: virtual_soc.plist unusable (cpu.efficiencyShare: out of range); using the "
                        "built-in machine description"),
         {}},
        {"neither",
         {std::nullopt, "cpu.efficiencyShare: out of range"},
         {std::nullopt, "gpu.maxMHz: out of range"},
         std::nullopt,
         {},
         QStringLiteral("Kelvane cannot start: the description of this machine cannot be read (virtual_soc.plist: "
                        "cpu.efficiencyShare: out of range; built-in copy: gpu.maxMHz: out of range).")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        int fallbacksRead = 0;
        // The fallback is handed over as a function, so the test can count how often it is read:
        // not at all when the bundle's description is usable, once when it is not.
        const auto chosen = MachineDescription::choose(row.bundle, [&] {
            ++fallbacksRead;
            return row.fallback;
        });
        EXPECT_EQ(chosen.descriptor ? std::optional(chosen.descriptor->identity.model) : std::nullopt, row.model);
        EXPECT_EQ(chosen.notice, row.notice);
        EXPECT_EQ(chosen.failure, row.failure);
        EXPECT_EQ(fallbacksRead, row.bundle.descriptor ? 0 : 1);
    }
}

TEST(GatedMainContent, FollowsTheChecksAndAnyRequiredUpdate)
{
    struct Row {
        bool version, chipDone, supported, required;
        Content shown;
    };
    // The rows without a required update follow the launch: nothing checked, version checked, chip
    // supported, chip unsupported. The same four states then come back with an update required,
    // and each must give the update screen, whatever the other checks say.
    const Row rows[] = {
        {false, false, true, false, Content::empty},         {true, false, true, false, Content::empty},
        {true, true, true, false, Content::dashboard},       {true, true, false, false, Content::unsupportedChip},
        {false, false, true, true, Content::updateRequired}, {true, false, true, true, Content::updateRequired},
        {true, true, true, true, Content::updateRequired},   {true, true, false, true, Content::updateRequired},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(KelvaneApp::gatedMainContent(row.version, row.chipDone, row.supported, row.required), row.shown);
    }
}

TEST(Startup, WithNoUpdateFeedTheDashboardShowsAtOnceAndMonitoringStarts)
{
    ShellRig rig;
    // This calls launch() on the application itself, not the rig's launch(), which would also run
    // the pending work and hide the empty first state checked below.
    rig.make().launch();
    // Launch: the log starts first; the window is empty until the task runs.
    EXPECT_EQ(rig.log().first(), QStringLiteral("=== Kelvane Session Start ==="));
    EXPECT_EQ(rig.app->mainContent(), Content::empty);
    ASSERT_NE(rig.app->mainWindow(), nullptr);
    EXPECT_TRUE(rig.app->mainWindow()->isVisible());
    EXPECT_EQ(rig.app->mainWindow()->windowTitle(),
              QStringLiteral("Kelvane – Stress Test: Power and Thermal Telemetry for Mac"));

    rig.scheduler().runPending();
    EXPECT_TRUE(rig.model().tests().versionCheckDone());
    EXPECT_TRUE(rig.model().chipCheckDone());
    EXPECT_EQ(rig.app->mainContent(), Content::dashboard);
    EXPECT_EQ(rig.count(monitorStart()), 1);
    // The dashboard shows once the chip check has finished.
    EXPECT_LT(rig.indexOf(QStringLiteral("ChipCheck: 'Virtual SoC' → supported=true")), rig.indexOf(monitorStart()));
    EXPECT_GE(rig.app->mainWindow()->minimumWidth(), 1100);
    EXPECT_GE(rig.app->mainWindow()->minimumHeight(), 775);

    // No updater controller: nothing is started, before or after the 1.5 s.
    rig.scheduler().advance(2s);
    // Two seconds is past the 1.5 s delay, so a count of zero means the start was left out and not
    // merely still to come.
    EXPECT_EQ(rig.updater.starts, 0);
    EXPECT_FALSE(rig.app->isStartupTaskRunning());
    EXPECT_FALSE(rig.app->commands().checkForUpdates()->isEnabled());
}

TEST(Startup, TheUpdaterStartsOnce1Point5SecondsAfterTheChipCheck)
{
    ShellRig rig;
    // The fake has no controller by default, and without one the updater is not started, so this
    // has to be set before the launch.
    rig.updater.controller = true;
    rig.launch();
    EXPECT_TRUE(rig.app->commands().checkForUpdates()->isEnabled());
    // The chip check finishes within launch() without virtual time passing, so the delay counts
    // from here: 1499 ms must not start the updater, and the 1 ms that completes 1500 must.
    rig.scheduler().advance(1499ms);
    EXPECT_EQ(rig.updater.starts, 0);
    rig.scheduler().advance(1ms);
    EXPECT_EQ(rig.updater.starts, 1);

    // The command checks without starting it again.
    rig.app->commands().checkForUpdates()->trigger();
    EXPECT_EQ(rig.updater.starts, 1);
    EXPECT_EQ(rig.updater.checks, 1);
}

TEST(Startup, CheckingForUpdatesBeforeTheTaskStartsTheUpdaterLeavesTheTaskNothingToStart)
{
    ShellRig rig;
    rig.updater.controller = true;
    rig.launch();
    // The command comes before the 1.5 s are up and has to start the updater itself. When the
    // delay then ends, started() is already true, and a second start would raise the count to 2.
    rig.app->commands().checkForUpdates()->trigger();
    EXPECT_EQ(rig.updater.starts, 1);
    rig.scheduler().advance(2s);
    EXPECT_EQ(rig.updater.starts, 1);
}

TEST(Startup, WhileTheGateChecksTheWindowStaysEmptyAndARequiredUpdateSkipsTheChipCheckForGood)
{
    ShellRig rig;
    // The fake gate now keeps the callback it gets in start() and calls it in finish(), which
    // holds the start-up task at its first wait.
    rig.gate.answersAtOnce = false;
    rig.updater.controller = true;
    rig.launch();
    rig.scheduler().advance(10s);
    EXPECT_EQ(rig.app->mainContent(), Content::empty);
    EXPECT_FALSE(rig.model().tests().versionCheckDone());

    // finish() sets the requirement and emits the change before it calls the held callback, so the
    // start-up task already finds the update required when it goes on.
    rig.gate.finish(true);
    rig.scheduler().runPending();
    EXPECT_EQ(rig.app->mainContent(), Content::updateRequired);
    EXPECT_TRUE(rig.model().tests().versionCheckDone());
    // An hour of virtual time tells a chip check that was skipped from one that is merely late.
    rig.scheduler().advance(1h);
    EXPECT_FALSE(rig.model().chipCheckDone());
    EXPECT_TRUE(rig.modelRig.linesStartingWith(QStringLiteral("ChipCheck:")).isEmpty());
    EXPECT_EQ(rig.count(monitorStart()), 0);
    EXPECT_FALSE(rig.modelRig.worker->running);
    // The updater still starts, 1.5 s after the gate answered.
    EXPECT_EQ(rig.updater.starts, 1);
}

TEST(Startup, TheUpdateModulesGateDecidesBetweenTheChipCheckAndTheRequiredUpdateScreen)
{
    struct Row {
        int minimumBuild;
        bool required;
    };
    // The running build is 27. A minimum of 30 is above it and requires the update; a minimum of
    // 27 equals it and does not, so the minimum itself is still allowed to run.
    for (const Row& row : {Row{30, true}, Row{27, false}}) {
        SCOPED_TRACE(row.minimumBuild);
        ShellRig rig;
        // The module has to be in place before the launch, because make() picks the real gate over
        // the fake one when it builds the application. The same goes for the server's body, as the
        // server answers within the request.
        rig.useUpdateModule("27");
        rig.statusServer.body = statusRequiring(row.minimumBuild);
        rig.launch();
        ASSERT_EQ(rig.statusServer.requests.size(), 1U);
        EXPECT_EQ(rig.statusServer.requests.front().path(), QStringLiteral("/status"));
        EXPECT_TRUE(rig.model().tests().versionCheckDone());
        EXPECT_EQ(rig.model().chipCheckDone(), !row.required);
        EXPECT_EQ(rig.app->mainContent(), row.required ? Content::updateRequired : Content::dashboard);
        // The widget in the window is checked as well as the reported state, so the two cannot
        // drift apart unnoticed.
        EXPECT_EQ(qobject_cast<RequiredUpdateView*>(rig.app->mainWindow()->content()) != nullptr, row.required);
        rig.scheduler().advance(1min);
        EXPECT_EQ(rig.modelRig.linesStartingWith(QStringLiteral("ChipCheck:")).isEmpty(), row.required);
        EXPECT_EQ(rig.count(monitorStart()), row.required ? 0 : 1);
        // No key in the bundle: no updater, no command.
        EXPECT_FALSE(rig.app->commands().checkForUpdates()->isEnabled());
    }
}

TEST(Startup, AnUpdateRequiredDuringATestWaitsForTheTestToEndThenStays)
{
    // A test being prepared counts as one under way: it keeps its dashboard
    // and its stop control as well.
    for (const bool preparing : {true, false}) {
        SCOPED_TRACE(preparing ? "preparing" : "running");
        ShellRig rig;
        rig.useUpdateModule("27");
        rig.launch();  // the status server answers 404: nothing required
        ASSERT_EQ(rig.app->mainContent(), Content::dashboard);
        if (preparing) {
            rig.model().startTest();  // waits for a full load that never comes
            rig.scheduler().advance(2s);
            ASSERT_TRUE(rig.model().tests().isPreparing());
        } else {
            // This path feeds a loaded snapshot and advances 500 ms, which takes the test past
            // preparing and into recording.
            rig.startRunningTest();
            ASSERT_TRUE(rig.model().tests().isRunning());
        }

        // The requirement appears after the launch: the server now asks for build 30 while 27
        // runs, and the direct call to the gate's check fetches it in the middle of the test.
        rig.statusServer.body = statusRequiring(30);
        rig.updates->gate.check();
        rig.scheduler().runPending();
        EXPECT_EQ(rig.app->mainContent(), Content::dashboard);
        // filter() matches part of a line, unlike the rig's count(), so the test does not depend
        // on the full wording of the message.
        const QStringList deferred = rig.log().filter(QStringLiteral("during a test"));
        EXPECT_EQ(deferred.size(), 1);

        rig.model().stopTest();
        rig.scheduler().runPending();
        ASSERT_FALSE(rig.model().tests().isRunning() || rig.model().tests().isPreparing());
        EXPECT_EQ(rig.app->mainContent(), Content::updateRequired);
        EXPECT_NE(qobject_cast<RequiredUpdateView*>(rig.app->mainWindow()->content()), nullptr);
        // Once shown, the screen stays, also through a later test.
        rig.startRunningTest();
        rig.scheduler().runPending();
        EXPECT_EQ(rig.app->mainContent(), Content::updateRequired);
        // The count is still the one from the first test: with the update screen already up, the
        // later test defers nothing and logs no second line.
        EXPECT_EQ(rig.log().filter(QStringLiteral("during a test")).size(), 1);
    }
}

TEST(Startup, AnUnsupportedChipShowsItsScreenAtItsFixedSizeAndNeverStartsMonitoring)
{
    // Without the SMC and the sensor profile the rig leaves the chip unsupported, while the gate
    // still answers at once and lets the launch reach the chip check.
    ShellRig rig(false);
    rig.launch();
    EXPECT_EQ(rig.app->mainContent(), Content::unsupportedChip);
    EXPECT_FALSE(rig.model().chipSupported());
    rig.scheduler().advance(5s);
    EXPECT_EQ(rig.count(monitorStart()), 0);
    MainWindow* window = rig.app->mainWindow();
    EXPECT_EQ(window->content()->size(), QSize(600, 560));
    EXPECT_FALSE(rig.app->commands().sendSensorReport()->isEnabled());
    // The first text under the application's icon is the screen's title.
    QList<QLabel*> labels = window->content()->findChildren<QLabel*>();
    // Labels without text, such as one that shows only a picture, are dropped so that the first
    // one left is the first text on the screen.
    labels.removeIf([](const QLabel* label) { return label->text().isEmpty(); });
    ASSERT_FALSE(labels.isEmpty());
    EXPECT_EQ(labels.first()->text(), QStringLiteral("Chip non supportato"));
}

TEST(Quit, TheUnsupportedChipScreenQuitsThreeSecondsAfterItsReportWasSent)
{
    ShellRig rig(false);
    rig.launch();
    auto* screen = rig.app->mainWindow()->content()->findChild<SensorReportView*>();
    ASSERT_NE(screen, nullptr);
    ASSERT_NE(screen->quitButton(), nullptr);
    screen->actionButton()->click();  // Start Measurement
    // The minute of virtual time lets the measurement finish. The same button then changes from
    // starting the measurement to sending the report, which is why its text is checked before the
    // second click.
    rig.scheduler().advance(60s);
    ASSERT_EQ(screen->actionButton()->text(), QStringLiteral("Send Report"));
    screen->actionButton()->click();
    rig.scheduler().runPending();
    ASSERT_EQ(rig.web.requests.size(), 1U);
    EXPECT_EQ(screen->statusLabel()->text(), QStringLiteral("Thank you! The report has been sent."));
    // The report's answer comes at once with status 200, so the three seconds run from here: 2900
    // ms must not quit, and the next 100 ms must.
    rig.scheduler().advance(2900ms);
    EXPECT_EQ(rig.eventLoopExits, 0);
    rig.scheduler().advance(100ms);
    EXPECT_EQ(rig.eventLoopExits, 1);
    EXPECT_EQ(rig.count(QString::fromLatin1(ShellRig::sessionEnd)), 1);
}

TEST(Quit, ClosingTheMainWindowStopsAllWorkThenTerminatesOnce)
{
    ShellRig rig;
    rig.launch();
    rig.startRunningTest();
    ASSERT_TRUE(rig.model().tests().isRunning());
    ASSERT_TRUE(rig.modelRig.load->running);

    // Nothing runs the scheduler between closing the window and the checks below, so the load, the
    // worker and the log must all be finished within close() itself.
    rig.app->mainWindow()->close();
    EXPECT_FALSE(rig.modelRig.load->running);
    EXPECT_FALSE(rig.modelRig.worker->running);
    EXPECT_EQ(rig.eventLoopExits, 1);
    const QStringList& log = rig.log();
    EXPECT_EQ(log.last(), QString::fromLatin1(ShellRig::sessionEnd));
    const auto stop = rig.indexOf(QStringLiteral("Cleanup: stopping all tasks"));
    const auto terminating = rig.indexOf(QStringLiteral("App terminating"));
    const auto stale = rig.indexOf(QStringLiteral("(stale files removed)"));
    // indexOf() gives -1 for a missing line. Requiring the first position to be at least 0 makes
    // the rising comparisons that follow also prove that the other two lines exist.
    ASSERT_GE(stop, 0);
    EXPECT_LT(stop, terminating);
    EXPECT_LT(terminating, stale);
    // The session end must come directly after the removal of stale files. With the removal at
    // index 40, for example, the log must hold 42 lines, the last at index 41.
    EXPECT_EQ(log.size() - 1, stale + 1);

    // Every later way out does nothing more.
    rig.app->quit();
    rig.app->commands().quit()->trigger();
    EXPECT_EQ(rig.eventLoopExits, 1);
    EXPECT_EQ(rig.count(QStringLiteral("App terminating")), 1);
    EXPECT_EQ(rig.count(QStringLiteral("Cleanup: stopping all tasks")), 1);
}

TEST(Quit, EveryWayToQuitStopsTheLoadBeforeTheLogEnds)
{
    struct Row {
        const char* what;
        std::function<void(ShellRig&)> quit;
    };
    const Row rows[] = {
        {"the Quit command", [](ShellRig& rig) { rig.app->commands().quit()->trigger(); }},
        {"the main window closing", [](ShellRig& rig) { rig.app->mainWindow()->close(); }},
        {"a Quit button", [](ShellRig& rig) { rig.app->context().quit(); }},
        {"the delayed quit after a sent report",
         [](ShellRig& rig) {
             // The load must keep running through the wait: at 2999 ms nothing has stopped yet,
             // and the last millisecond brings the quit.
             rig.app->context().quitAfter(3000ms);
             rig.scheduler().advance(2999ms);
             EXPECT_EQ(rig.eventLoopExits, 0);
             EXPECT_TRUE(rig.modelRig.load->running);
             rig.scheduler().advance(1ms);
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Each way gets a rig of its own, because the application quits once and a second way out
        // on the same rig would do nothing.
        ShellRig rig;
        rig.launch();
        rig.startRunningTest();
        ASSERT_TRUE(rig.modelRig.load->running);
        row.quit(rig);
        EXPECT_FALSE(rig.modelRig.load->running);
        EXPECT_EQ(rig.eventLoopExits, 1);
        EXPECT_EQ(rig.count(QStringLiteral("Cleanup: stopping all tasks")), 1);
        EXPECT_LT(rig.indexOf(QStringLiteral("Cleanup: stopping all tasks")),
                  rig.indexOf(QStringLiteral("App terminating")));
        EXPECT_EQ(rig.log().last(), QString::fromLatin1(ShellRig::sessionEnd));
    }
}

TEST(Quit, ADelayedQuitOutlivedByTheApplicationDoesNothing)
{
    ShellRig rig;
    rig.launch();
    rig.app->context().quitAfter(3000ms);
    // The scheduler belongs to the rig and outlives the application, so the delayed quit comes due
    // at 3 s with its application gone. It must neither reach the destroyed object nor count an
    // exit.
    rig.app.reset();
    rig.scheduler().advance(5s);
    EXPECT_EQ(rig.eventLoopExits, 0);
}

TEST(Quit, ClosingTheWindowDuringTheGateWaitRunsNoLaterStep)
{
    ShellRig rig;
    rig.gate.answersAtOnce = false;
    rig.updater.controller = true;
    rig.launch();
    rig.app->mainWindow()->close();
    EXPECT_EQ(rig.eventLoopExits, 1);
    // The gate answers after the quit, while the application object still exists. The held
    // callback is really called here, and the start-up task must not go on from it.
    rig.gate.finish(false);
    rig.scheduler().advance(1min);
    EXPECT_FALSE(rig.model().tests().versionCheckDone());
    EXPECT_FALSE(rig.model().chipCheckDone());
    EXPECT_EQ(rig.count(monitorStart()), 0);
    // The updater has a controller in this test, so a start would be possible and zero shows that
    // the quit cancelled it.
    EXPECT_EQ(rig.updater.starts, 0);
}

TEST(MainWindowLevel, TheMainWindowFloatsWhileATestRuns)
{
    ShellRig rig;
    rig.launch();
    MainWindow* window = rig.app->mainWindow();
    EXPECT_FALSE(window->isFloating());
    // The level changes in place: a window hidden and shown again would come
    // back above the report window that opens as the test ends.
    QWindow* native = window->windowHandle();
    ASSERT_NE(native, nullptr);
    // The counter starts after the launch, so only hides caused by the level changes are counted.
    int hides = 0;
    EventCounter counter(window, QEvent::Hide, hides);
    rig.startRunningTest();
    ASSERT_TRUE(rig.model().tests().isRunning());
    rig.scheduler().runPending();
    EXPECT_TRUE(window->isFloating());
    // The flag is read from the native window too, since isFloating() alone would not show that
    // the window system was told.
    EXPECT_TRUE(native->flags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(window->isVisible());
    rig.model().stopTest();
    rig.scheduler().runPending();
    ASSERT_FALSE(rig.model().tests().isRunning());
    EXPECT_FALSE(window->isFloating());
    EXPECT_FALSE(native->flags().testFlag(Qt::WindowStaysOnTopHint));
    // The same pointer as before the test means that the native window was changed in place and
    // not destroyed and created again.
    EXPECT_EQ(window->windowHandle(), native);
    EXPECT_EQ(hides, 0);
}

TEST(MainWindowLevel, OnlyTheMainWindowsGeometryComesBack)
{
    TemporaryDirectory folder;
    // A settings file in the temporary folder carries the state from one rig to the next and
    // leaves the user's own settings alone. The folder is declared first so that it outlives the
    // settings.
    QSettings settings(QString::fromStdString((folder.path() / "Kelvane.ini").string()), QSettings::IniFormat);
    {
        ShellRig rig;
        rig.settings = &settings;
        rig.launch();
        // The size lies above the window's minimum of 1100 by 775, so the minimum does not alter
        // it and the exact rectangle can be compared later.
        rig.app->mainWindow()->setGeometry(QRect(40, 50, 1300, 900));
        // The history window is open at the quit, which gives the second launch a window it could
        // wrongly bring back.
        rig.app->router().open(WindowRouter::history);
        rig.app->quit();
    }
    ShellRig rig;
    rig.settings = &settings;
    rig.launch();
    EXPECT_EQ(rig.app->mainWindow()->geometry(), QRect(40, 50, 1300, 900)) << "the same place and size";
    // The router's count leaves out the main window, so zero means that no further window was
    // reopened.
    EXPECT_EQ(rig.app->router().openWindowCount(), 0);
}
