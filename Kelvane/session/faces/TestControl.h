#pragma once

// The stress test as the windows follow and drive it.
//
// TestControl: the chosen length, the test's flags and progress, the
// preparation's step and, under it, a note on why it cannot go on (empty
// when there is none), the status text and whether the version check is
// done (no test is offered before).
// The application model writes it and the windows read it: each value has
// its getter, its setter and its change signal, emitted only when the value
// really changed, after it changed. A window's test writes one of its own.
//
// TestCommands: what a window asks of the test. The application model
// implements it; a window's test counts the calls.

#include <QObject>
#include <QString>

#include "model/DurationPreset.h"
#include "session/faces/Published.h"

class TestControl final : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    DurationPreset selectedDurationPreset() const { return selectedDurationPreset_; }
    bool isPreparing() const { return isPreparing_; }
    const QString& preparingMessage() const { return preparingMessage_; }
    const QString& preparingNote() const { return preparingNote_; }
    bool isRunning() const { return isRunning_; }
    qint64 elapsedTestSeconds() const { return elapsedTestSeconds_; }
    qint64 remainingTestSeconds() const { return remainingTestSeconds_; }
    const QString& statusMessage() const { return statusMessage_; }
    bool versionCheckDone() const { return versionCheckDone_; }

    void setSelectedDurationPreset(DurationPreset value)
    {
        faces::publish(*this, selectedDurationPreset_, value, &TestControl::selectedDurationPresetChanged);
    }
    void setPreparing(bool value) { faces::publish(*this, isPreparing_, value, &TestControl::isPreparingChanged); }
    void setPreparingMessage(const QString& value)
    {
        faces::publish(*this, preparingMessage_, value, &TestControl::preparingMessageChanged);
    }
    void setPreparingNote(const QString& value)
    {
        faces::publish(*this, preparingNote_, value, &TestControl::preparingNoteChanged);
    }
    void setRunning(bool value) { faces::publish(*this, isRunning_, value, &TestControl::isRunningChanged); }
    void setElapsedTestSeconds(qint64 value)
    {
        faces::publish(*this, elapsedTestSeconds_, value, &TestControl::elapsedTestSecondsChanged);
    }
    void setRemainingTestSeconds(qint64 value)
    {
        faces::publish(*this, remainingTestSeconds_, value, &TestControl::remainingTestSecondsChanged);
    }
    void setStatusMessage(const QString& value)
    {
        faces::publish(*this, statusMessage_, value, &TestControl::statusMessageChanged);
    }
    void setVersionCheckDone(bool value)
    {
        faces::publish(*this, versionCheckDone_, value, &TestControl::versionCheckDoneChanged);
    }

signals:
    void selectedDurationPresetChanged();
    void isPreparingChanged();
    void preparingMessageChanged();
    void preparingNoteChanged();
    void isRunningChanged();
    void elapsedTestSecondsChanged();
    void remainingTestSecondsChanged();
    void statusMessageChanged();
    void versionCheckDoneChanged();

private:
    DurationPreset selectedDurationPreset_ = DurationPreset::twentyMinutes;
    bool isPreparing_ = false;
    QString preparingMessage_;
    QString preparingNote_;
    bool isRunning_ = false;
    qint64 elapsedTestSeconds_ = 0;
    qint64 remainingTestSeconds_ = 0;
    QString statusMessage_;
    bool versionCheckDone_ = false;
};

class TestCommands {
public:
    virtual ~TestCommands() = default;

    // The length of the tests started from now on.
    virtual void setSelectedDurationPreset(DurationPreset preset) = 0;
    // Starts a test of the selected length unless one runs or prepares.
    virtual void startTest() = 0;
    // Stops a running or preparing test.
    virtual void stopTest() = 0;
};
