#pragma once

// The application delegate: brackets the process with the session log, tidies
// windows after launch, replaces the Window menu with a short one of its own,
// keeps every window out of full screen, and does the termination
// housekeeping. It knows nothing of AppModel; stopping the work is the quit
// path's first step (ApplicationQuit).
//
// Launch (applicationDidFinishLaunching):
//   1. the session log is started (rotated, header written);
//   2. tidyWindowsAfterLaunch() is scheduled 0.3 s later;
//   3. every window is kept out of full screen, now and whenever a window
//      (also one made later) becomes active or changes state.
// Tidy: the Window menu is rebuilt; windows titled exactly "Test Report" or
// "Test History" are closed (restored report and history windows).
// Termination (applicationWillTerminate): "App terminating", stale files of
// the fallback collector removed, the session log ended (its last line on
// disk before this returns).

#include <QObject>
#include <QString>

#include <functional>

#include "Platform/Scheduler.h"

class QMenu;
class QMenuBar;
class QWidget;

class AppDelegate : public QObject {
    Q_OBJECT

public:
    struct Services {
        platform::Scheduler* scheduler = nullptr;
        std::function<void()> startSessionLog;
        std::function<void(const QString&)> log;
        std::function<void()> removeStaleFiles;
        std::function<void()> endSessionLog;
        // The application's main menu (the main window's menu bar); null when
        // there is none.
        std::function<QMenuBar*()> mainMenu;
    };

    // The title of the menu the delegate replaces and of the one it makes.
    static constexpr const char* windowMenuTitle = "Window";

    explicit AppDelegate(Services services, QObject* parent = nullptr);
    ~AppDelegate() override;

    void applicationDidFinishLaunching();
    void applicationWillTerminate();
    void tidyWindowsAfterLaunch();
    void rebuildWindowMenu();
    // Takes the window out of full screen, and keeps it out.
    static void disableFullScreen(QWidget* window);

    // The Window menu this delegate made last (null before the tidy).
    QMenu* windowMenu() const { return windowMenu_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void listOpenWindows(QMenu* menu);

    Services services_;
    QMenu* windowMenu_ = nullptr;
    platform::Scheduler::TimerId tidyTimer_ = 0;
    bool filtering_ = false;
};
