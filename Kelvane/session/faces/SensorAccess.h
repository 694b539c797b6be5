#pragma once

// Privileged sensor access as the windows show and ask for it.
//
// SensorAccess: the access state and whether the launch's connection to an
// approved daemon is still under way. The application model writes it and
// the windows read it: each value has its getter, its setter and its change
// signal, emitted only when the value really changed, after it changed.
//
// SensorAccessCommands: the user's three actions. The application model
// implements them.

#include <QObject>

#include "session/faces/Published.h"
#include "Telemox/SensorAccessState.h"

class SensorAccess final : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    const telemox::SensorAccessState& sensorAccessState() const { return sensorAccessState_; }
    bool isAutoConnectingDaemon() const { return isAutoConnectingDaemon_; }

    void setSensorAccessState(const telemox::SensorAccessState& value)
    {
        faces::publish(*this, sensorAccessState_, value, &SensorAccess::sensorAccessStateChanged);
    }
    void setAutoConnectingDaemon(bool value)
    {
        faces::publish(*this, isAutoConnectingDaemon_, value, &SensorAccess::isAutoConnectingDaemonChanged);
    }

signals:
    void sensorAccessStateChanged();
    void isAutoConnectingDaemonChanged();

private:
    telemox::SensorAccessState sensorAccessState_ = telemox::SensorAccessState::standby();
    bool isAutoConnectingDaemon_ = false;
};

class SensorAccessCommands {
public:
    virtual ~SensorAccessCommands() = default;

    // "Grant Authorization": standby at once, then the daemon set-up or the
    // administrator fallback.
    virtual void requestSensorAccess() = 0;
    // While the daemon awaits approval: its set-up once more.
    virtual void refreshSensorAccessIfNeeded() = 0;
    // The Login Items pane of System Settings.
    virtual void openLoginItemsSettings() = 0;
};
