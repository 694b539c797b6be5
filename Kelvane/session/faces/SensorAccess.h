#pragma once

// Privileged sensor access as a window shows and asks for it: the access
// state, whether the launch's connection to an approved daemon is still
// under way, and the user's three actions. Each published value has its
// change signal, emitted only when the value really changed, after it
// changed. The application model stands behind it (an adapter the shell
// makes); a window's test may give it a fake.

#include <QObject>

#include "Telemox/SensorAccessState.h"

class SensorAccess : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    virtual const telemox::SensorAccessState& sensorAccessState() const = 0;
    virtual bool isAutoConnectingDaemon() const = 0;

    // "Grant Authorization": standby at once, then the daemon set-up or the
    // administrator fallback.
    virtual void requestSensorAccess() = 0;
    // While the daemon awaits approval: its set-up once more.
    virtual void refreshSensorAccessIfNeeded() = 0;
    // The Login Items pane of System Settings.
    virtual void openLoginItemsSettings() = 0;

signals:
    void sensorAccessStateChanged();
    void isAutoConnectingDaemonChanged();
};
