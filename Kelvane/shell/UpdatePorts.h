#pragma once

// What the application shell needs of the update module, as two small
// interfaces: the required-update gate (its launch check and whether an
// update is required) and the self-update framework (started once, asked to
// check). UpdateModulePorts puts the module behind them; the shell's tests
// drive them directly.

#include <QObject>

#include <functional>

class UpdateGatePort : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    ~UpdateGatePort() override = default;

    // Starts the gate: runs its launch check, then calls `done` once on the
    // GUI thread. It may call `done` before it returns: it does when there is
    // no status address or the gate already runs.
    virtual void start(std::function<void()> done) = 0;
    // An update is required: the required-update screen replaces the main
    // window's content.
    virtual bool isUpdateRequired() const = 0;

signals:
    void requiredChanged();
};

class SelfUpdater {
public:
    virtual ~SelfUpdater() = default;

    // There is an updater controller (an HTTPS feed and a valid public key).
    virtual bool hasController() const = 0;
    // The updater was started in this process.
    virtual bool started() const = 0;
    // Starts the controller's updater; the caller checks started() first.
    virtual void startUpdater() = 0;
    // A user-initiated check; the update module shows its own windows.
    virtual void checkForUpdates() = 0;

    // Starts the updater unless it has no controller or already started; the
    // start-up task and the "Check for Updates…" command share this guard.
    // Returns whether it started it now.
    bool startOnce()
    {
        if (!hasController() || started()) {
            return false;
        }
        startUpdater();
        return true;
    }
};
