#pragma once

// The dashboard window's own decisions, as pure functions of the model's
// state and the window's two view states: which of the five main areas
// shows, whether privileged telemetry flows, the status line the control
// row reads, and the texts of the thermal alert.

#include <QString>

#include "model/MetricSample.h"
#include "Telemox/SensorAccessState.h"

enum class MainArea {
    approval,             // the approval panel: the daemon waits for the user's approval
    activating,           // the sensor waiting panel: access is being asked for or reconnecting
    authorizationNeeded,  // the authorization card: no sample yet and access unavailable
    starting,             // the first-data placeholder: no sample yet
    dashboard,            // banner, control row, metric cards, charts
};

struct MainAreaInput {
    bool isActivatingSensors = false;
    bool isAutoConnectingDaemon = false;
    telemox::SensorAccessState::Case accessState = telemox::SensorAccessState::Case::standby;
    bool hasSample = false;
};

struct DashboardPresenter {
    // The newest sample carries a CPU power or an average CPU frequency: the
    // dashboard's one test of whether privileged telemetry flows. A reading
    // that is not finite does not count.
    static bool hasPrivilegedTelemetry(const MetricSample* latest);

    // "Waiting for first system data..." without a sample, else
    // "THERMAL_STATE:" directly followed by its thermal state.
    static QString statusLine(const MetricSample* latest);
    static constexpr const char* thermalStatePrefix = "THERMAL_STATE:";

    static bool showsAccessPanel(const MainAreaInput& input);
    // The first test that holds decides: access panel (approval before
    // waiting), then no sample (authorization card when unavailable, else
    // the placeholder), else the dashboard.
    static MainArea mainArea(const MainAreaInput& input);
    // The placeholder's hint "This may take a few seconds." shows in every
    // state but standby.
    static bool showsFirstDataHint(telemox::SensorAccessState::Case accessState);

    static QString firstDataText();  // "Waiting for first system data..."
    static QString firstDataHint();  // "This may take a few seconds."

    // The alert that explains a refused Start.
    static QString thermalAlertTitle();
    static QString thermalAlertMessage(const QString& thermalState);
};
