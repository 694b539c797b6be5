#pragma once

// What the sensor diagnostics (the raw-telemetry window, the sensor dump, the
// guided sensor probe and the sensor report screen) ask of the running
// application beyond the live telemetry: readings taken at that moment (the
// Neural Engine units in the registry, the sensor worker's latest snapshot
// and SMC reader, the Neural Engine model's placement), the start of
// sampling and of some privileged source, the probe's flag that keeps a
// stress test from starting, and the upload of a report. The application
// model implements it.

#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include "model/SensorSnapshot.h"

class SMCReader;

class SensorDiagnostics {
public:
    virtual ~SensorDiagnostics() = default;

    // The Neural Engine units as the registry gives them at this moment.
    virtual QList<bool> readNEUnitStates() const = 0;
    // The Neural Engine model's placement, once a test loaded the model.
    virtual std::optional<QString> modelPlacementSummary() const = 0;

    // Starts the sensor worker's timer (nothing when it runs).
    virtual void startSensorWorker() = 0;
    // A copy of the worker's latest snapshot, taken under its lock.
    virtual SensorSnapshot sensorSnapshot() const = 0;
    // The worker's SMC reader; null without SMC.
    virtual std::shared_ptr<SMCReader> smcReader() const = 0;
    // Makes sure some privileged source runs; `done` runs once, on any
    // thread, with whether one does.
    virtual void ensureTelemetryForReport(std::function<void(bool)> done) = 0;
    // While the probe measures no stress test starts.
    virtual void setSensorProbeMeasuring(bool measuring) = 0;
    // Sends the report to the web service; `completion` runs once on this
    // thread with whether the service answered 200.
    virtual void submitSensorDump(const QString& dump, std::function<void(bool)> completion) = 0;
};
