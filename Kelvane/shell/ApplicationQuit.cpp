/*
 * Runs the quit steps at most once, skipping those left unset.
 */
#include "shell/ApplicationQuit.h"

void ApplicationQuit::quit()
{
    if (quit_) {
        return;
    }
    // Set before the steps run, so a step that calls quit() again returns at once.
    quit_ = true;
    if (steps_.stopAllWork) {
        steps_.stopAllWork();
    }
    if (steps_.willTerminate) {
        steps_.willTerminate();
    }
    if (steps_.exitEventLoop) {
        steps_.exitEventLoop();
    }
}

void ApplicationQuit::quitAfter(platform::Scheduler& scheduler, std::chrono::milliseconds delay)
{
    scheduler.schedule(delay, [self = std::weak_ptr<ApplicationQuit*>(self_)] {
        if (const auto alive = self.lock()) {
            (*alive)->quit();
        }
    });
}
