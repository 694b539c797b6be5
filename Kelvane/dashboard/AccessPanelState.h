#pragma once

// The dashboard's two view states around a request for privileged access,
// and the fixed texts of the panels that follow them (the sensor waiting
// panel, the approval panel and the authorization card).
//
// The states live as long as the window's content and start false.

#include <QString>

#include "Telemox/SensorAccessState.h"

struct AccessPanelState {
    bool isActivatingSensors = false;    // a request from this window awaits its outcome
    bool didOpenSystemSettings = false;  // the user pressed "Open System Settings"

    // "Grant Authorization" pressed (the model's state is then written to standby).
    void grantAuthorizationPressed() { isActivatingSensors = true; }
    // "Open System Settings" pressed: the listening line shows.
    void openSystemSettingsPressed() { didOpenSystemSettings = true; }
    // The model's access state changed to `state`.
    void sensorAccessStateChanged(telemox::SensorAccessState::Case state);
    // The dashboard's privileged-telemetry test changed to `hasTelemetry`.
    void privilegedTelemetryChanged(bool hasTelemetry);

    friend bool operator==(const AccessPanelState&, const AccessPanelState&) = default;
};

struct AccessPanelTexts {
    // Sensor waiting panel.
    static QString waitingTitle();  // "Waiting for full sensor data…"
    static QString waitingHint();   // "This may take a few seconds."

    // Approval panel.
    static QString approvalTitle();  // "Waiting for your approval"
    // The three-line message as Markdown: hard line breaks (two blanks before
    // each line feed) keep its three lines; the word Allow is bold.
    static QString approvalMessageMarkdown();
    static QString openSystemSettingsTitle();  // "Open System Settings"
    static QString listeningText();            // "Listening for approval…"

    // Authorization card.
    static QString authorizationText();        // "Sensor authorization is required to monitor your system."
    static QString grantAuthorizationTitle();  // "Grant Authorization"

    // Why privileged access failed, as the access card's plain text (on the
    // authorization card, or above the control row of the dashboard): the
    // reason of an unavailable state, a line for each line of it (a request
    // that tried both routes gives the daemon's reason and the fallback's),
    // each line's other control characters and runs of white space made
    // single blanks, empty lines left out. Empty for every other state, and
    // when the user cancelled the administrator prompt themselves.
    static QString failureLine(const telemox::SensorAccessState& state);
};
