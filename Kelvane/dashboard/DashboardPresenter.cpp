/*
 * Turns the newest sample and the sensor access state into what the dashboard window shows.
 * Nothing is stored between calls, so the caller passes the current state each time and the
 * methods may be called in any order.
 */
#include "dashboard/DashboardPresenter.h"

#include "common/UnitFormat.h"

using telemox::SensorAccessState;

bool DashboardPresenter::hasPrivilegedTelemetry(const MetricSample* latest)
{
    // The null test comes first because the readings are read through the pointer. One finite
    // reading is enough, so a frequency of 3.2 GHz counts even without a CPU power.
    return latest != nullptr &&
           (UnitFormat::finite(latest->cpuPowerWatts) || UnitFormat::finite(latest->averageCPUFrequencyGHz));
}

QString DashboardPresenter::statusLine(const MetricSample* latest)
{
    if (latest == nullptr) {
        return firstDataText();
    }
    return QLatin1String(thermalStatePrefix) + latest->thermalState;
}

bool DashboardPresenter::showsAccessPanel(const MainAreaInput& input)
{
    return input.isActivatingSensors || input.isAutoConnectingDaemon ||
           input.accessState == SensorAccessState::Case::requiresApproval;
}

MainArea DashboardPresenter::mainArea(const MainAreaInput& input)
{
    // Access is tested before the sample: with requiresApproval the approval panel replaces even a
    // dashboard that already has data.
    if (showsAccessPanel(input)) {
        return input.accessState == SensorAccessState::Case::requiresApproval ? MainArea::approval
                                                                              : MainArea::activating;
    }
    // Unavailable access matters only while there is no sample. With one, the dashboard stays.
    if (!input.hasSample) {
        return input.accessState == SensorAccessState::Case::unavailable ? MainArea::authorizationNeeded
                                                                         : MainArea::starting;
    }
    return MainArea::dashboard;
}

bool DashboardPresenter::showsFirstDataHint(SensorAccessState::Case accessState)
{
    return accessState != SensorAccessState::Case::standby;
}

QString DashboardPresenter::firstDataText()
{
    return QStringLiteral("Waiting for first system data...");
}

QString DashboardPresenter::firstDataHint()
{
    return QStringLiteral("This may take a few seconds.");
}

QString DashboardPresenter::thermalAlertTitle()
{
    return QStringLiteral("Cannot start the test");
}

QString DashboardPresenter::thermalAlertMessage(const QString& thermalState)
{
    return QStringLiteral("The test cannot start while the system thermal state is ") + thermalState +
           QStringLiteral(". Leave the Mac on with no active apps so it can return to Stable faster.");
}
