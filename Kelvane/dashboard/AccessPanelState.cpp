/*
 * Tracks the two flags of the access panels as sensor access changes, and supplies the panels'
 * texts. Button presses set the flags in the header's inline methods; the two change handlers here
 * only clear them. The failure text is worked out from the state's reason alone, independently of
 * the flags.
 */
#include "dashboard/AccessPanelState.h"

#include <QStringList>

#include "common/SensorAccessReasons.h"

using telemox::SensorAccessState;

void AccessPanelState::sensorAccessStateChanged(SensorAccessState::Case state)
{
    switch (state) {
    // While approval is pending both flags keep their values, so an earlier press of either button
    // is not forgotten.
    case SensorAccessState::Case::requiresApproval: break;
    case SensorAccessState::Case::standby:
    // The activating flag outlives both states: a press of the grant button is itself followed by
    // standby, and at ready the telemetry may still be on its way. privilegedTelemetryChanged()
    // clears it on arrival.
    case SensorAccessState::Case::ready: didOpenSystemSettings = false; break;
    case SensorAccessState::Case::unavailable:
        isActivatingSensors = false;
        didOpenSystemSettings = false;
        break;
    }
}

void AccessPanelState::privilegedTelemetryChanged(bool hasTelemetry)
{
    if (hasTelemetry) {
        isActivatingSensors = false;
    }
}

QString AccessPanelTexts::waitingTitle()
{
    return QStringLiteral("Waiting for full sensor data…");
}

QString AccessPanelTexts::waitingHint()
{
    return QStringLiteral("This may take a few seconds.");
}

QString AccessPanelTexts::approvalTitle()
{
    return QStringLiteral("Waiting for your approval");
}

QString AccessPanelTexts::approvalMessageMarkdown()
{
    return QStringLiteral(
        "macOS asked permission to install the privileged sensor helper.  \n"
        "Click **Allow** on the system notification, or open System Settings below.  \n"
        "The app will continue automatically as soon as you approve.");
}

QString AccessPanelTexts::openSystemSettingsTitle()
{
    return QStringLiteral("Open System Settings");
}

QString AccessPanelTexts::listeningText()
{
    return QStringLiteral("Listening for approval…");
}

QString AccessPanelTexts::authorizationText()
{
    return QStringLiteral("Sensor authorization is required to monitor your system.");
}

QString AccessPanelTexts::grantAuthorizationTitle()
{
    return QStringLiteral("Grant Authorization");
}

QString AccessPanelTexts::failureLine(const SensorAccessState& state)
{
    const std::optional<std::string> reason = state.reason();
    if (!reason || *reason == kSensorAuthorizationCanceledReason) {
        return {};
    }
    QStringList lines;
    // Splitting comes first because a line feed is itself a control character and would be blanked
    // by the inner loop. "a\tb\n\n c" gives the lines "a b" and "c".
    for (QString line : QString::fromStdString(*reason).split(QLatin1Char('\n'))) {
        for (QChar& c : line) {
            if (c.category() == QChar::Other_Control) {
                c = QLatin1Char(' ');
            }
        }
        if (line = line.simplified(); !line.isEmpty()) {
            lines.append(line);
        }
    }
    return lines.join(QLatin1Char('\n'));
}
