#pragma once

// The application as a whole: the one AppModel (owned by the entry, lent
// here), the delegate, the main window with its gated content, the window
// router and factory, the menu commands, the menu-bar extra, the start-up
// task and the one quit path.
//
// Main window content (gatedMainContent()), evaluated again whenever the
// model or the update gate changes:
//   version check not done          -> empty
//   chip check not done             -> empty
//   chip supported                  -> the dashboard (monitoring starts as it shows)
//   otherwise                       -> the unsupported-chip screen (no monitoring)
//   an update required, in any case -> the required-update screen instead
// except that a test being prepared or running keeps its dashboard until it
// has ended (the wait is logged once); once shown, the required-update screen
// stays.
//
// Start-up task (runStartupTask()), started as the main window shows:
//   1. await the update gate's start (its launch check);
//   2. versionCheckDone = true;
//   3. only when no update is required: AppModel.checkChipSupport();
//   4. sleep 1.5 s;
//   5. start the self-update framework once (when it has a controller).
// Closing the main window ends the task with the window: no later step runs.
//
// Every way to quit runs quit(): the main window closing, the Quit command,
// the signals the entry forwards, the delayed quit (ApplicationQuit).

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

#include "Platform/Scheduler.h"
#include "Platform/Task.h"
#include "shell/AppDelegate.h"
#include "shell/MainWindow.h"
#include "shell/ApplicationQuit.h"
#include "shell/WindowFactory.h"
#include "shell/WindowRouter.h"

class AppModel;

class MenuBarExtra;
class MenuCommands;
class QSettings;
class SelfUpdater;
class UpdateGatePort;
class UpdateServices;

class KelvaneApp : public QObject {
    Q_OBJECT

public:
    struct Services {
        AppModel* model = nullptr;
        platform::Scheduler* scheduler = nullptr;
        UpdateGatePort* updateGate = nullptr;
        SelfUpdater* updater = nullptr;
        // The update module's windows (settings, required update) and the
        // settings tab; the two above stand for its gate and updater.
        UpdateServices* updates = nullptr;
        // The delegate's session-log and clean-up steps (its scheduler and
        // main menu are the application's).
        AppDelegate::Services delegate;
        // Stops all work: AppModel.stopAllTasks() and the platform's helper
        // threads. AppModel.stopAllTasks() alone by default.
        std::function<void()> stopAllWork;
        // Ends the event loop; QCoreApplication::quit() by default.
        std::function<void()> exitEventLoop;
        // Where the main window's geometry and the user defaults are kept;
        // none: not kept.
        QSettings* settings = nullptr;
        // The running build ("CFBundleVersion").
        QString build;
        // "Purge RAM" of the dashboard.
        std::function<void()> purgeMemory;
        // The stored tests, the score service and the exports of the history
        // and report windows.
        ReportWindowServices reports;
        // The Mac model catalogue of the windows (see ShellContext).
        std::function<std::optional<MacModelEntry>(const QString& model)> modelLookup;
        // Whether the desktop offers a system tray; asked of the platform by default.
        std::optional<bool> trayAvailable;
        // The sensor probe's, dump's and report's services (see ShellContext).
        const SensorDiagnosticsServices* diagnostics = nullptr;
    };

    enum class MainContent { empty, dashboard, unsupportedChip, updateRequired };

    static MainContent gatedMainContent(bool versionCheckDone, bool chipCheckDone, bool chipSupported,
                                        bool updateRequired);

    explicit KelvaneApp(Services services, QObject* parent = nullptr);
    ~KelvaneApp() override;

    // Launch: the delegate's launch housekeeping, then the main window with
    // its menus, the menu-bar extra and the start-up task.
    void launch();
    // The one quit path.
    void quit();

    MainContent mainContent() const { return shown_; }
    MainWindow* mainWindow() const { return mainWindow_.data(); }
    WindowRouter& router() { return router_; }
    AppDelegate& delegate() { return *delegate_; }
    MenuCommands& commands() { return *commands_; }
    MenuBarExtra* menuBarExtra() const { return menuBarExtra_.get(); }
    ShellContext& context() { return *context_; }
    const ApplicationQuit& quitPath() const { return quitPath_; }
    bool isStartupTaskRunning() const { return startupTask_.isValid() && !startupTask_.isFinished(); }

    // Brings the main window forward (a second launch asked for it).
    void bringMainWindowForward();

private:
    MainContent currentGatedContent() const;
    // Evaluates the gated content on a later turn, once for any number of
    // changes, after the change that caused it has finished.
    void scheduleGatedContent();
    void showGatedContent();
    void followRunning();
    platform::Task runStartupTask(platform::TaskContext task);
    void stopAllWork();

    Services services_;
    WindowRouter router_;
    std::unique_ptr<ShellContext> context_;
    std::unique_ptr<AppDelegate> delegate_;
    ApplicationQuit quitPath_;
    QPointer<MainWindow> mainWindow_;
    std::unique_ptr<MenuCommands> commands_;
    std::unique_ptr<MenuBarExtra> menuBarExtra_;
    platform::TaskHandle startupTask_;
    MainContent shown_ = MainContent::empty;
    bool launched_ = false;
    bool gatedContentScheduled_ = false;
    bool updateDeferralLogged_ = false;
};
