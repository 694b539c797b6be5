#pragma once

// Fakes of the session's faces for window tests: values set by the test,
// each setter emitting the face's change signal only when the value changed,
// as the model does; the actions are counted.

#include <vector>

#include "session/faces/LiveTelemetry.h"
#include "session/faces/TestControl.h"

class FakeLiveTelemetry final : public LiveTelemetry {
public:
    std::span<const MetricSample> samples() const override { return samples_; }
    const SystemProfile& profile() const override { return profile_; }
    const QList<bool>& neUnitStates() const override { return neUnitStates_; }
    QList<bool> readNEUnitStates() const override { return neUnitStates_; }
    std::optional<double> neInferencesPerSecond() const override { return std::nullopt; }
    std::optional<double> liveSystemDelta() const override { return std::nullopt; }
    const QStringList& sensorIssues() const override { return sensorIssues_; }

    // One more sample, as a monitor tick brings it.
    void append(MetricSample sample)
    {
        samples_.push_back(std::move(sample));
        emit samplesChanged();
    }
    void setNEUnitStates(QList<bool> states)
    {
        if (states != neUnitStates_) {
            neUnitStates_ = std::move(states);
            emit neUnitStatesChanged();
        }
    }

    SystemProfile profile_;

private:
    std::vector<MetricSample> samples_;
    QList<bool> neUnitStates_;
    QStringList sensorIssues_;
};

class FakeTestControl final : public TestControl {
public:
    DurationPreset selectedDurationPreset() const override { return preset_; }
    void setSelectedDurationPreset(DurationPreset preset) override { preset_ = preset; }
    bool isPreparing() const override { return isPreparing_; }
    const QString& preparingMessage() const override { return empty_; }
    bool isRunning() const override { return isRunning_; }
    qint64 elapsedTestSeconds() const override { return 0; }
    qint64 remainingTestSeconds() const override { return 0; }
    const QString& statusMessage() const override { return empty_; }
    bool versionCheckDone() const override { return versionCheckDone_; }
    void startTest() override { ++starts; }
    void stopTest() override { ++stops; }

    void setPreparing(bool value) { set(isPreparing_, value, &TestControl::isPreparingChanged); }
    void setRunning(bool value) { set(isRunning_, value, &TestControl::isRunningChanged); }
    void setVersionCheckDone(bool value) { set(versionCheckDone_, value, &TestControl::versionCheckDoneChanged); }

    int starts = 0;
    int stops = 0;

private:
    void set(bool& member, bool value, void (TestControl::*changed)())
    {
        if (member != value) {
            member = value;
            emit(this->*changed)();
        }
    }

    DurationPreset preset_ = DurationPreset::twentyMinutes;
    bool isPreparing_ = false;
    bool isRunning_ = false;
    bool versionCheckDone_ = false;
    QString empty_;
};
