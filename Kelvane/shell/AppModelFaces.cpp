/*
 * Puts the model's current report behind the narrow face a window works with, and builds the whole
 * set of faces over one model. Nothing is cached here, so a read made after a change signal sees
 * the model's present value.
 */
#include "shell/AppModelFaces.h"

#include "session/AppModel.h"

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
    // Emits nothing itself: showReportChanged reaches the face only when the model raises its own
    // signal.
    model_.setShowReport(value);
}

// --- All five -----------------------------------------------------------------

AppModelFaces::AppModelFaces(AppModel& model, QObject* parent)
    : QObject(parent)
    , telemetry(model.telemetry())
    , tests(model.tests())
    , testCommands(model)
    , access(model.access())
    , accessCommands(model)
    , report(*new AppModelCurrentReport(model, this))
    , diagnostics(model)
{}
