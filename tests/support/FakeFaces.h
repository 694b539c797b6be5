#pragma once

// Fakes of the session's faces for window tests: values set by the test,
// each setter emitting the face's change signal only when the value changed,
// as the model does; the actions are counted. The live telemetry needs no
// fake: a test writes a LiveTelemetry of its own.

#include <vector>

#include "session/faces/TestControl.h"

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
