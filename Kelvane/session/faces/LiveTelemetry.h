#pragma once

// The live telemetry as a window reads it: the monitor loop's newest
// samples, the machine's profile and the Neural Engine's figures. Read-only;
// each published value has its change signal, emitted only when the value
// really changed, after it changed. The application model stands behind it
// (an adapter the shell makes); a window's test may give it a fixture.

#include <QList>
#include <QObject>
#include <QStringList>

#include <optional>
#include <span>

#include "model/MetricSample.h"
#include "model/SystemProfile.h"

class LiveTelemetry : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // The live window, oldest first, at most 600 samples.
    virtual std::span<const MetricSample> samples() const = 0;
    // The newest sample; null before the first monitor tick.
    const MetricSample* latestSample() const;
    // The machine's identity, read once when the model was made.
    virtual const SystemProfile& profile() const = 0;
    // One flag per Neural Engine unit (true: powered) as the last tick saw them.
    virtual const QList<bool>& neUnitStates() const = 0;
    // The same flags as the registry gives them at this moment (a registry read).
    virtual QList<bool> readNEUnitStates() const = 0;
    // Inferences per second while a test loads the Neural Engine.
    virtual std::optional<double> neInferencesPerSecond() const = 0;
    // How far the whole system's power was found to exceed CPU, GPU and
    // Neural Engine together.
    virtual std::optional<double> liveSystemDelta() const = 0;
    // The sensors this machine never reported, once decided.
    virtual const QStringList& sensorIssues() const = 0;

signals:
    void samplesChanged();
    void neUnitStatesChanged();
    void neInferencesPerSecondChanged();
    void liveSystemDeltaChanged();
    void sensorIssuesChanged();
};
