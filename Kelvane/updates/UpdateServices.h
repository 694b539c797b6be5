#pragma once

// Everything of updates and settings that the application shell composes,
// made from the main bundle in one place:
//
//   UpdateServices updates(bundle, scheduler, clock, web, workspace, sessionLog);
//   start-up task:  co_await the gate:  updates.gate.start(done);
//                   chip check only while !updates.gate.required();
//                   1.5 s later:        updates.updater.startIfNeeded();
//   main window:    updates.makeRequiredUpdateView(quit) in place of the
//                   content once the gate requires an update and no test
//                   runs (the shell's gated content);
//   menu:           "Check for Updates…" enabled while updater.controller(),
//                   calls updater.checkForUpdates();
//                   "About Kelvane": router.setTab(SettingsRouter::aboutTab),
//                   then show the settings window;
//   settings scene: updates.makeSettingsView().
//
// The updater's prompts appear over the window that setPromptParent() names
// (the main window).

#include <QString>

#include <functional>
#include <memory>

#include "updates/SettingsRouter.h"
#include "updates/UpdateGate.h"
#include "updates/UpdatePrompts.h"
#include "updates/Updater.h"

class QWidget;
class RequiredUpdateView;
class SettingsView;
class WebClient;

namespace platform {
class Bundle;
class Clock;
class Scheduler;
class Workspace;
}  // namespace platform

class UpdateServices {
public:
    UpdateServices(const platform::Bundle* bundle, platform::Scheduler& scheduler, const platform::Clock& clock,
                   WebClient& web, platform::Workspace& workspace, UpdateGate::Log log);

    ~UpdateServices();

    UpdateServices(const UpdateServices&) = delete;
    UpdateServices& operator=(const UpdateServices&) = delete;

    void setPromptParent(QWidget* parent);
    // The required-update screen for the gate's current required update (call
    // only while it has one); `quit` ends the application at once.
    std::unique_ptr<RequiredUpdateView> makeRequiredUpdateView(std::function<void()> quit);
    std::unique_ptr<SettingsView> makeSettingsView();

    const QString installedLabel;

private:
    std::unique_ptr<UpdatePrompts> prompts_;
    platform::Scheduler& scheduler_;
    const platform::Clock& clock_;
    platform::Workspace& workspace_;
    UpdateGate::Log log_;

public:
    Updater updater;
    UpdateGate gate;
    SettingsRouter router;
};
