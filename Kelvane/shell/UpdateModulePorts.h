#pragma once

// The shell's two update interfaces over the update module: the gate's
// launch check and required update, and the updater's controller. Both only
// forward; the module holds the state.

#include "shell/UpdatePorts.h"

class UpdateGate;
class Updater;

class UpdateModuleGate final : public UpdateGatePort {
    Q_OBJECT

public:
    explicit UpdateModuleGate(UpdateGate& gate, QObject* parent = nullptr);

    void start(std::function<void()> done) override;
    bool isUpdateRequired() const override;

private:
    UpdateGate& gate_;
};

class UpdateModuleUpdater final : public SelfUpdater {
public:
    explicit UpdateModuleUpdater(Updater& updater)
        : updater_(updater)
    {}

    bool hasController() const override;
    bool started() const override;
    void startUpdater() override;
    void checkForUpdates() override;

private:
    Updater& updater_;
};
