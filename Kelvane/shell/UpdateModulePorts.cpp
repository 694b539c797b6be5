/*
 * Forwards the shell's update calls to the gate and the updater, which are held by reference and
 * must outlive these adapters.
 */
#include "shell/UpdateModulePorts.h"

#include "updates/UpdateGate.h"
#include "updates/Updater.h"

UpdateModuleGate::UpdateModuleGate(UpdateGate& gate, QObject* parent)
    : UpdateGatePort(parent)
    , gate_(gate)
{
    // Signal to signal: the shell listens to the port and needs no knowledge of the module's
    // class.
    connect(&gate_, &UpdateGate::requiredChanged, this, &UpdateGatePort::requiredChanged);
}

void UpdateModuleGate::start(std::function<void()> done)
{
    gate_.start(std::move(done));
}

bool UpdateModuleGate::isUpdateRequired() const
{
    // A held value means an update is required; its details stay behind the port.
    return gate_.required().has_value();
}

bool UpdateModuleUpdater::hasController() const
{
    return updater_.controller() != nullptr;
}

bool UpdateModuleUpdater::started() const
{
    return updater_.started();
}

void UpdateModuleUpdater::startUpdater()
{
    updater_.startIfNeeded();
}

void UpdateModuleUpdater::checkForUpdates()
{
    updater_.checkForUpdates();
}
