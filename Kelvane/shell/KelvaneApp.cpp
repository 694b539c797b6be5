/*
 * Ties the windows, menus, update gate and quit path to one AppModel. The constructor wires the
 * context, router and delegate, and launch() then builds the main window and starts the start-up
 * task, whose results decide what that window may show. Change signals don't swap the content
 * directly: they go through scheduleGatedContent(), and showGatedContent() acts only when the
 * choice differs from shown_. Quitting goes through quitPath_, whose first step comes back to
 * stopAllWork() here.
 */
#include "shell/KelvaneApp.h"

#include <QCoreApplication>
#include <QMenuBar>
#include <QSettings>

#include "session/AppModel.h"
#include "shell/MainWindow.h"
#include "shell/MenuBarExtra.h"
#include "shell/MenuCommands.h"
#include "shell/UpdatePorts.h"
#include "updates/RequiredUpdatePresenter.h"
#include "updates/UpdateServices.h"

// The order of the tests is the priority. With updateRequired true the result is updateRequired
// even while both checks are open; with (false, true, true, false) it is empty, because
// chipSupported counts only once both checks are done.
KelvaneApp::MainContent KelvaneApp::gatedMainContent(bool versionCheckDone, bool chipCheckDone, bool chipSupported,
                                                     bool updateRequired)
{
    if (updateRequired) {
        return MainContent::updateRequired;
    }
    if (!versionCheckDone || !chipCheckDone) {
        return MainContent::empty;
    }
    return chipSupported ? MainContent::dashboard : MainContent::unsupportedChip;
}

// The model, scheduler, updateGate, updater and updates pointers must be set, as the body
// dereferences them without a check. The quit steps capture this and look up delegate_ only when
// they run, so it may be filled in after quitPath_ is built.
KelvaneApp::KelvaneApp(Services services, QObject* parent)
    : QObject(parent)
    , services_(std::move(services))
    , quitPath_(ApplicationQuit::Steps{.stopAllWork = [this] { stopAllWork(); },
                                       .willTerminate = [this] { delegate_->applicationWillTerminate(); },
                                       .exitEventLoop =
                                           [this] {
                                               if (services_.exitEventLoop) {
                                                   services_.exitEventLoop();
                                               } else {
                                                   QCoreApplication::quit();
                                               }
                                           }})
{
    context_ = std::make_unique<ShellContext>(ShellContext{
        .model = *services_.model,
        .router = router_,
        .updateGate = *services_.updateGate,
        .updater = *services_.updater,
        .updates = *services_.updates,
        .scheduler = *services_.scheduler,
        .quit = [this] { quit(); },
        .quitAfter = [this](std::chrono::milliseconds delay) { quitPath_.quitAfter(*services_.scheduler, delay); },
        .settings = services_.settings,
        .build = services_.build,
        .purgeMemory = services_.purgeMemory,
        .diagnostics = services_.diagnostics,
        .reports = services_.reports,
        .modelLookup = services_.modelLookup,
    });
    router_.setMaker([this](const QString& identifier, const QString& key) {
        return WindowFactory::makeWindow(*context_, identifier, key);
    });
    // The settings window's tab lives in the update module's router.
    connect(&router_, &WindowRouter::settingsTabRequested, &services_.updates->router, &SettingsRouter::setTab);
    AppDelegate::Services delegateServices = services_.delegate;
    delegateServices.scheduler = services_.scheduler;
    // Looked up at each call because the delegate is made before the main window; it gives null
    // until launch() has made the window, and again once the window is deleted.
    delegateServices.mainMenu = [this]() -> QMenuBar* { return mainWindow_ ? mainWindow_->menuBar() : nullptr; };
    delegate_ = std::make_unique<AppDelegate>(std::move(delegateServices));
}

KelvaneApp::~KelvaneApp()
{
    // The task and the windows go first, while the context and commands they may use still exist.
    // The main window has no parent, so it must be deleted here; if launch() never ran, the
    // pointer is null and the delete does nothing.
    startupTask_ = {};
    router_.closeAll();
    delete mainWindow_.data();
}

void KelvaneApp::launch()
{
    if (launched_) {
        return;
    }
    launched_ = true;
    delegate_->applicationDidFinishLaunching();

    mainWindow_ = new MainWindow(services_.settings);
    commands_ = std::make_unique<MenuCommands>(*context_);
    commands_->install(mainWindow_->menuBar());
    connect(mainWindow_, &MainWindow::closing, this, &KelvaneApp::quit);
    services_.updates->setPromptParent(mainWindow_);

    AppModel& model = *services_.model;
    const TestControl& tests = model.tests();
    // Each input that currentGatedContent() reads has its change signal connected in this block. A
    // new input needs a connection too, or the window keeps outdated content until something else
    // changes.
    connect(&tests, &TestControl::versionCheckDoneChanged, this, &KelvaneApp::scheduleGatedContent);
    for (auto changed : {&AppModel::chipCheckDoneChanged, &AppModel::chipSupportedChanged}) {
        connect(&model, changed, this, &KelvaneApp::scheduleGatedContent);
    }
    connect(services_.updateGate, &UpdateGatePort::requiredChanged, this, &KelvaneApp::scheduleGatedContent);
    connect(&tests, &TestControl::isRunningChanged, this, &KelvaneApp::followRunning);
    // A required update waits for the test being prepared or running.
    connect(&tests, &TestControl::isRunningChanged, this, &KelvaneApp::scheduleGatedContent);
    connect(&tests, &TestControl::isPreparingChanged, this, &KelvaneApp::scheduleGatedContent);

    mainWindow_->show();
    showGatedContent();
    menuBarExtra_ = std::make_unique<MenuBarExtra>(
        model, [this] { return WindowFactory::makeMenuBarPanel(*context_); }, services_.delegate.log,
        services_.trayAvailable);
    // Started after the connections are made, so the check results it sets on the model reach the
    // window.
    startupTask_ = platform::TaskHandle::start(
        *services_.scheduler, [this](platform::TaskContext task) { return runStartupTask(std::move(task)); });
}

KelvaneApp::MainContent KelvaneApp::currentGatedContent() const
{
    const AppModel& model = *services_.model;
    const TestControl& tests = model.tests();
    // The shown_ test makes the update screen stick: once it is up, a test that starts preparing
    // can't bring the dashboard back while the gate still requires the update. Before that, the
    // test's state decides whether the screen has to wait.
    const bool required = services_.updateGate->isUpdateRequired() &&
                          (shown_ == MainContent::updateRequired ||
                           showsRequiredUpdateScreen(true, tests.isPreparing() || tests.isRunning()));
    return gatedMainContent(tests.versionCheckDone(), model.chipCheckDone(), model.chipSupported(), required);
}

void KelvaneApp::scheduleGatedContent()
{
    // Several signals before the posted turn share one evaluation: the first sets the flag and
    // posts, the others return here.
    if (gatedContentScheduled_) {
        return;
    }
    gatedContentScheduled_ = true;
    services_.scheduler->schedule(platform::Scheduler::Duration::zero(), [app = QPointer<KelvaneApp>(this)] {
        if (app) {
            // Cleared before the evaluation, so a change raised while the content is being swapped
            // posts a new turn instead of being lost.
            app->gatedContentScheduled_ = false;
            app->showGatedContent();
        }
    });
}

void KelvaneApp::showGatedContent()
{
    // A turn posted before the quit can still arrive after it; without the hasQuit() test it could
    // build a dashboard and start monitoring again after all work was stopped.
    if (!mainWindow_ || quitPath_.hasQuit()) {
        return;
    }
    const MainContent next = currentGatedContent();
    // The flag is never reset, so a later deferral in the same run isn't logged again.
    if (services_.updateGate->isUpdateRequired() && next != MainContent::updateRequired && !updateDeferralLogged_) {
        updateDeferralLogged_ = true;
        if (services_.delegate.log) {
            services_.delegate.log(requiredUpdateDeferredLogLine());
        }
    }
    // Setting the same content again would delete the live screen and build a new one, losing its
    // state.
    if (next == shown_) {
        return;
    }
    shown_ = next;
    switch (next) {
    case MainContent::empty: mainWindow_->setContent(nullptr); break;
    case MainContent::dashboard:
        mainWindow_->setContent(WindowFactory::makeDashboard(*context_));
        // The dashboard's appearance starts monitoring (at most once).
        services_.model->startMonitoring();
        break;
    case MainContent::unsupportedChip:
        mainWindow_->setContent(WindowFactory::makeUnsupportedChipScreen(*context_));
        break;
    case MainContent::updateRequired:
        mainWindow_->setContent(WindowFactory::makeRequiredUpdateScreen(*context_));
        break;
    }
}

void KelvaneApp::followRunning()
{
    // After the current update, as the dashboard's reaction would.
    services_.scheduler->schedule(platform::Scheduler::Duration::zero(), [app = QPointer<KelvaneApp>(this)] {
        if (app && app->mainWindow_) {
            // Read when the turn runs, not when the signal came, so a test that starts and ends
            // before then leaves the windows at the normal level.
            const bool running = app->services_.model->tests().isRunning();
            // The main window first: the windows opened from it stay above it.
            app->mainWindow_->setFloating(running);
            app->router_.setFloating(running);
        }
    });
}

platform::Task KelvaneApp::runStartupTask(platform::TaskContext task)
{
    UpdateGatePort* gate = services_.updateGate;
    // Turns the gate's callback into something the task can await. The true it delivers carries no
    // meaning and is ignored; the gate is asked for its verdict below.
    co_await task.result<bool>(
        [gate](std::function<void(bool)> done) { gate->start([done = std::move(done)] { done(true); }); });
    if (task.isCancelled()) {
        co_return;
    }
    services_.model->setVersionCheckDone(true);
    // With an update required the chip check isn't needed, since gatedMainContent() picks the
    // update screen without its result.
    if (!gate->isUpdateRequired()) {
        services_.model->checkChipSupport();
    }
    // An early end of the sleep changes nothing: the updater starts all the same.
    co_await task.sleep(std::chrono::milliseconds(1500));
    services_.updater->startOnce();
}

void KelvaneApp::stopAllWork()
{
    // The start-up task goes with the main window: no later step runs.
    startupTask_ = {};
    if (mainWindow_) {
        // A failure implies that settings exist, because the window was given the same pointer and
        // reports none without it; that is why fileName() needs no null check.
        if (const std::optional<QString> failure = mainWindow_->saveWindowGeometry();
            failure && services_.delegate.log) {
            // The earlier settings file stays as it was.
            services_.delegate.log(QStringLiteral("Settings: could not save ") + services_.settings->fileName() +
                                   QStringLiteral(": ") + *failure);
        }
    }
    // A supplied function replaces the default entirely, so it has to stop the model's tasks
    // itself.
    if (services_.stopAllWork) {
        services_.stopAllWork();
    } else {
        services_.model->stopAllTasks();
    }
}

void KelvaneApp::quit()
{
    quitPath_.quit();
}

void KelvaneApp::bringMainWindowForward()
{
    if (!mainWindow_) {
        return;
    }
    // show() alone would leave a minimized window minimized.
    if (mainWindow_->isMinimized()) {
        mainWindow_->showNormal();
    }
    mainWindow_->show();
    mainWindow_->raise();
    mainWindow_->activateWindow();
}
