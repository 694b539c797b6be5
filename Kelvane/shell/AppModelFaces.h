#pragma once

// The application model behind the windows' narrow faces: the live
// telemetry and the sensor diagnostics are the model's own; each other face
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

class AppModelTestControl final : public TestControl {
public:
    explicit AppModelTestControl(AppModel& model, QObject* parent = nullptr);

    DurationPreset selectedDurationPreset() const override;
    void setSelectedDurationPreset(DurationPreset preset) override;
    bool isPreparing() const override;
    const QString& preparingMessage() const override;
    bool isRunning() const override;
    qint64 elapsedTestSeconds() const override;
    qint64 remainingTestSeconds() const override;
    const QString& statusMessage() const override;
    bool versionCheckDone() const override;
    void startTest() override;
    void stopTest() override;

private:
    AppModel& model_;
};

class AppModelSensorAccess final : public SensorAccess {
public:
    explicit AppModelSensorAccess(AppModel& model, QObject* parent = nullptr);

    const telemox::SensorAccessState& sensorAccessState() const override;
    bool isAutoConnectingDaemon() const override;
    void requestSensorAccess() override;
    void refreshSensorAccessIfNeeded() override;
    void openLoginItemsSettings() override;

private:
    AppModel& model_;
};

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
    AppModelTestControl& tests;
    AppModelSensorAccess& access;
    AppModelCurrentReport& report;
    SensorDiagnostics& diagnostics;
};
