#pragma once

// The live telemetry: the monitor loop's newest samples, the machine's
// profile and the Neural Engine's figures. The application model writes it
// on each tick and the windows read it: each value has its getter, its
// setter and its change signal, emitted only when the value really changed,
// after it changed. A window's test writes one of its own.

#include <QList>
#include <QObject>
#include <QStringList>

#include <cstddef>
#include <optional>
#include <vector>

#include "model/MetricSample.h"
#include "model/SystemProfile.h"
#include "session/faces/Published.h"

class LiveTelemetry final : public QObject {
    Q_OBJECT

public:
    // Samples kept in the live window.
    static constexpr std::size_t windowLimit = 600;

    explicit LiveTelemetry(SystemProfile profile = {}, QObject* parent = nullptr);

    // The live window, oldest first, at most windowLimit samples.
    const std::vector<MetricSample>& samples() const { return samples_; }
    // The newest sample; null before the first monitor tick.
    const MetricSample* latestSample() const { return samples_.empty() ? nullptr : &samples_.back(); }
    // The machine's identity, read once when the model was made.
    const SystemProfile& profile() const { return profile_; }
    // One flag per Neural Engine unit (true: powered) as the last tick saw them.
    const QList<bool>& neUnitStates() const { return neUnitStates_; }
    // Inferences per second while a test loads the Neural Engine.
    const std::optional<double>& neInferencesPerSecond() const { return neInferencesPerSecond_; }
    // How far the whole system's power was found to exceed CPU, GPU and
    // Neural Engine together.
    const std::optional<double>& liveSystemDelta() const { return liveSystemDelta_; }
    // The sensors this machine never reported, once decided.
    const QStringList& sensorIssues() const { return sensorIssues_; }

    // One more sample, as a monitor tick brings it (always a change); the
    // oldest ones go beyond windowLimit.
    void appendSample(MetricSample sample);
    void setNEUnitStates(QList<bool> value)
    {
        faces::publish(*this, neUnitStates_, std::move(value), &LiveTelemetry::neUnitStatesChanged);
    }
    void setNEInferencesPerSecond(std::optional<double> value)
    {
        faces::publish(*this, neInferencesPerSecond_, value, &LiveTelemetry::neInferencesPerSecondChanged);
    }
    void setLiveSystemDelta(std::optional<double> value)
    {
        faces::publish(*this, liveSystemDelta_, value, &LiveTelemetry::liveSystemDeltaChanged);
    }
    void setSensorIssues(QStringList value)
    {
        faces::publish(*this, sensorIssues_, std::move(value), &LiveTelemetry::sensorIssuesChanged);
    }

signals:
    void samplesChanged();
    void neUnitStatesChanged();
    void neInferencesPerSecondChanged();
    void liveSystemDeltaChanged();
    void sensorIssuesChanged();

private:
    SystemProfile profile_;
    std::vector<MetricSample> samples_;
    QList<bool> neUnitStates_;
    std::optional<double> neInferencesPerSecond_;
    std::optional<double> liveSystemDelta_;
    QStringList sensorIssues_;
};
