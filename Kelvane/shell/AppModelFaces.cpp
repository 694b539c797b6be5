#include "shell/AppModelFaces.h"

#include "session/AppModel.h"

// --- Test control -------------------------------------------------------------

AppModelTestControl::AppModelTestControl(AppModel& model, QObject* parent)
    : TestControl(parent)
    , model_(model)
{
    connect(&model, &AppModel::selectedDurationPresetChanged, this, &TestControl::selectedDurationPresetChanged);
    connect(&model, &AppModel::isPreparingChanged, this, &TestControl::isPreparingChanged);
    connect(&model, &AppModel::preparingMessageChanged, this, &TestControl::preparingMessageChanged);
    connect(&model, &AppModel::isRunningChanged, this, &TestControl::isRunningChanged);
    connect(&model, &AppModel::elapsedTestSecondsChanged, this, &TestControl::elapsedTestSecondsChanged);
    connect(&model, &AppModel::remainingTestSecondsChanged, this, &TestControl::remainingTestSecondsChanged);
    connect(&model, &AppModel::statusMessageChanged, this, &TestControl::statusMessageChanged);
    connect(&model, &AppModel::versionCheckDoneChanged, this, &TestControl::versionCheckDoneChanged);
}

DurationPreset AppModelTestControl::selectedDurationPreset() const
{
    return model_.selectedDurationPreset();
}

void AppModelTestControl::setSelectedDurationPreset(DurationPreset preset)
{
    model_.setSelectedDurationPreset(preset);
}

bool AppModelTestControl::isPreparing() const
{
    return model_.isPreparing();
}

const QString& AppModelTestControl::preparingMessage() const
{
    return model_.preparingMessage();
}

bool AppModelTestControl::isRunning() const
{
    return model_.isRunning();
}

qint64 AppModelTestControl::elapsedTestSeconds() const
{
    return model_.elapsedTestSeconds();
}

qint64 AppModelTestControl::remainingTestSeconds() const
{
    return model_.remainingTestSeconds();
}

const QString& AppModelTestControl::statusMessage() const
{
    return model_.statusMessage();
}

bool AppModelTestControl::versionCheckDone() const
{
    return model_.versionCheckDone();
}

void AppModelTestControl::startTest()
{
    model_.startTest();
}

void AppModelTestControl::stopTest()
{
    model_.stopTest();
}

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
    , tests(*new AppModelTestControl(model, this))
    , access(*new AppModelSensorAccess(model, this))
    , report(*new AppModelCurrentReport(model, this))
    , diagnostics(model)
{}
