#pragma once

// The application model behind the windows' narrow faces: the live
// telemetry, the test control, sensor access, their commands and the sensor
// diagnostics are the model's own; each other face
// is an adapter forwarding the model's values and, as the face's signals,
// the model's change signals of those values. AppModelFaces makes the
// adapters over one model and owns them; the window table gives each window
// its own set, owned by the window's content. The model must outlive them.

#include <QObject>

#include "session/faces/CurrentReport.h"
#include "session/faces/LiveTelemetry.h"
#include "session/faces/SensorAccess.h"
#include "session/faces/SensorDiagnostics.h"
#include "session/faces/TestControl.h"

class AppModel;

class AppModelCurrentReport final : public CurrentReport {
public:
    explicit AppModelCurrentReport(AppModel& model, QObject* parent = nullptr);

    const std::optional<ReportData>& reportData() const override;
    bool showReport() const override;
    void setShowReport(bool value) override;

private:
    AppModel& model_;
};

// The five faces over one model, as children of this object.
class AppModelFaces final : public QObject {
public:
    explicit AppModelFaces(AppModel& model, QObject* parent = nullptr);

    const LiveTelemetry& telemetry;
    const TestControl& tests;
    TestCommands& testCommands;
    const SensorAccess& access;
    SensorAccessCommands& accessCommands;
    AppModelCurrentReport& report;
    SensorDiagnostics& diagnostics;
};
