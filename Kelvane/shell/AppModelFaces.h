#pragma once

// The application model behind the windows' narrow faces: one adapter per
// face, each forwarding the model's values and, as the face's signals, the
// model's change signals of those values. AppModelFaces makes the five over
// one model and owns them; the window table gives each window its own set,
// owned by the window's content. The model must outlive them.

#include <QObject>

#include "session/faces/CurrentReport.h"
#include "session/faces/LiveTelemetry.h"
#include "session/faces/SensorAccess.h"
#include "session/faces/SensorDiagnostics.h"
#include "session/faces/TestControl.h"

class AppModel;

class AppModelLiveTelemetry final : public LiveTelemetry {
public:
    explicit AppModelLiveTelemetry(AppModel& model, QObject* parent = nullptr);

    std::span<const MetricSample> samples() const override;
    const SystemProfile& profile() const override;
    const QList<bool>& neUnitStates() const override;
    QList<bool> readNEUnitStates() const override;
    std::optional<double> neInferencesPerSecond() const override;
    std::optional<double> liveSystemDelta() const override;
    const QStringList& sensorIssues() const override;

private:
    AppModel& model_;
};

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

class AppModelSensorDiagnostics final : public SensorDiagnostics {
public:
    explicit AppModelSensorDiagnostics(AppModel& model, QObject* parent = nullptr);

    const SystemProfile& profile() const override;
    std::optional<MetricSample> latestSample() const override;
    QList<bool> readNEUnitStates() const override;
    std::optional<double> neInferencesPerSecond() const override;
    std::optional<QString> modelPlacementSummary() const override;
    void startSensorWorker() override;
    SensorSnapshot sensorSnapshot() const override;
    std::shared_ptr<SMCReader> smcReader() const override;
    void ensureTelemetryForReport(std::function<void(bool)> done) override;
    void setSensorProbeMeasuring(bool measuring) override;
    void submitSensorDump(const QString& dump, std::function<void(bool)> completion) override;

private:
    AppModel& model_;
};

// The five faces over one model, as children of this object.
class AppModelFaces final : public QObject {
public:
    explicit AppModelFaces(AppModel& model, QObject* parent = nullptr);

    AppModelLiveTelemetry& telemetry;
    AppModelTestControl& tests;
    AppModelSensorAccess& access;
    AppModelCurrentReport& report;
    AppModelSensorDiagnostics& diagnostics;
};
