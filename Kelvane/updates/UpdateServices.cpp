/*
 * Wires the update parts together and makes their views. The constructor builds the prompts, the
 * updater that talks through them and the gate, then tells the gate whether an updater came out of
 * it. Each view is new, belongs to the caller and draws on these shared members.
 */
#include "updates/UpdateServices.h"

#include <unistd.h>

#include "Platform/Bundle.h"
#include "updates/RequiredUpdateView.h"
#include "updates/SettingsView.h"
#include "updates/UpdateController.h"
#include "updates/VersionLabel.h"

// Members are initialised in the order the class declares them, not the order written here. The
// updater reads installedLabel and prompts_, so both must be declared before it, and log_ must
// come before gate, which moves from log.
UpdateServices::UpdateServices(const platform::Bundle* bundle, platform::Scheduler& scheduler,
                               const platform::Clock& clock, WebClient& web, platform::Workspace& workspace,
                               UpdateGate::Log log)
    : installedLabel(currentVersionLabel(bundle))
    , prompts_(std::make_unique<UpdatePrompts>())
    , scheduler_(scheduler)
    , clock_(clock)
    , workspace_(workspace)
    , log_(log)
    , updater(Updater::Info::fromBundle(bundle),
              UpdateController::factory(bundle,
                                        UpdateController::Services{
                                            .scheduler = &scheduler,
                                            .clock = &clock,
                                            .web = &web,
                                            .userDriver = prompts_.get(),
                                            .settingsFile = UpdateController::defaultSettingsFile(),
                                            .installedLabel = installedLabel,
                                        },
                                        ::geteuid()))
    , gate(UpdateGate::Info::fromBundle(bundle), scheduler, web, std::move(log))
{
    // The gate's option starts as false and can be set only once the updater has been built.
    gate.setHasUpdater(updater.controller() != nullptr);
}

UpdateServices::~UpdateServices() = default;

void UpdateServices::setPromptParent(QWidget* parent)
{
    // The prompts start without a parent. A new one applies to boxes opened from now on, not to
    // one already showing.
    prompts_->setParent(parent);
}

std::unique_ptr<RequiredUpdateView> UpdateServices::makeRequiredUpdateView(std::function<void()> quit)
{
    // With nothing required the view gets an empty Required, with builds of 0 and no releases.
    return std::make_unique<RequiredUpdateView>(gate.required().value_or(UpdateGate::Required{}), installedLabel,
                                                updater, workspace_, std::move(quit));
}

std::unique_ptr<SettingsView> UpdateServices::makeSettingsView()
{
    // Critical updates are checked for only when the build has a status address.
    return std::make_unique<SettingsView>(router, updater, gate.statusURL().has_value(), installedLabel,
                                          SettingsView::Services{workspace_, scheduler_, clock_});
}
