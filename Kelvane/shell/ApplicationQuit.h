#pragma once

// The one way the application ends. Every way to quit comes here: the Quit
// command, closing the main window, a Quit button, the delayed quit after a
// sent sensor report, SIGTERM/SIGINT/SIGHUP, and the event loop ending for
// any other reason. It runs, once and in this order:
//   1. stop all work: AppModel's stopAllTasks() (load threads, test and
//      monitor tasks, sampling timer, privileged access, display-awake
//      activity) and the helper threads of the platform, so no load thread
//      is left running or joinable at exit;
//   2. the delegate's termination housekeeping ("App terminating", stale
//      files of the fallback collector removed, the session log ended);
//   3. the event loop asked to end.
// Later calls do nothing.

#include <chrono>
#include <functional>
#include <memory>

#include "Platform/Scheduler.h"

class ApplicationQuit {
public:
    struct Steps {
        std::function<void()> stopAllWork;
        std::function<void()> willTerminate;
        std::function<void()> exitEventLoop;
    };

    explicit ApplicationQuit(Steps steps)
        : steps_(std::move(steps))
    {}

    ApplicationQuit(const ApplicationQuit&) = delete;
    ApplicationQuit& operator=(const ApplicationQuit&) = delete;

    // Runs the sequence above once.
    void quit();
    // Quits after the delay on the scheduler; nothing cancels it but the end
    // of this object.
    void quitAfter(platform::Scheduler& scheduler, std::chrono::milliseconds delay);

    bool hasQuit() const { return quit_; }

private:
    Steps steps_;
    bool quit_ = false;
    // Lets a delayed quit that outlives this object do nothing.
    std::shared_ptr<ApplicationQuit*> self_ = std::make_shared<ApplicationQuit*>(this);
};
