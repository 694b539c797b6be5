#include "shell/AppModelFaces.h"

#include "session/AppModel.h"

// --- Sensor access ------------------------------------------------------------

AppModelSensorAccess::AppModelSensorAccess(AppModel& model, QObject* parent)
    : SensorAccess(parent)
    , model_(model)
{
    connect(&model, &AppModel::sensorAccessStateChanged, this, &SensorAccess::sensorAccessStateChanged);
    connect(&model, &AppModel::isAutoConnectingDaemonChanged, this, &SensorAccess::isAutoConnectingDaemonChanged);
}

const telemox::SensorAccessState& AppModelSensorAccess::sensorAccessState() const
{
    return model_.sensorAccessState();
}

bool AppModelSensorAccess::isAutoConnectingDaemon() const
{
    return model_.isAutoConnectingDaemon();
}

void AppModelSensorAccess::requestSensorAccess()
{
    model_.requestSensorAccess();
}

void AppModelSensorAccess::refreshSensorAccessIfNeeded()
{
    model_.refreshSensorAccessIfNeeded();
}

void AppModelSensorAccess::openLoginItemsSettings()
{
    model_.openLoginItemsSettings();
}

// --- Current report -----------------------------------------------------------

AppModelCurrentReport::AppModelCurrentReport(AppModel& model, QObject* parent)
    : CurrentReport(parent)
    , model_(model)
{
    connect(&model, &AppModel::reportDataChanged, this, &CurrentReport::reportDataChanged);
    connect(&model, &AppModel::showReportChanged, this, &CurrentReport::showReportChanged);
}

const std::optional<ReportData>& AppModelCurrentReport::reportData() const
{
    return model_.reportData();
}

bool AppModelCurrentReport::showReport() const
{
    return model_.showReport();
}

void AppModelCurrentReport::setShowReport(bool value)
{
    model_.setShowReport(value);
}

// --- All five -----------------------------------------------------------------

AppModelFaces::AppModelFaces(AppModel& model, QObject* parent)
    : QObject(parent)
    , telemetry(model.telemetry())
    , tests(model.tests())
    , testCommands(model)
    , access(*new AppModelSensorAccess(model, this))
    , report(*new AppModelCurrentReport(model, this))
    , diagnostics(model)
{}
