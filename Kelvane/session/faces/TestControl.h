#pragma once

// The stress test as a window drives it: the chosen length, the test's flags
// and progress, the status text, whether the version check is done (no test
// is offered before), and start and stop. Each published value has its
// change signal, emitted only when the value really changed, after it
// changed. The application model stands behind it (an adapter the shell
// makes); a window's test may give it a fake.

#include <QObject>
#include <QString>

#include "model/DurationPreset.h"

class TestControl : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    virtual DurationPreset selectedDurationPreset() const = 0;
    virtual void setSelectedDurationPreset(DurationPreset preset) = 0;
    virtual bool isPreparing() const = 0;
    virtual const QString& preparingMessage() const = 0;
    virtual bool isRunning() const = 0;
    virtual qint64 elapsedTestSeconds() const = 0;
    virtual qint64 remainingTestSeconds() const = 0;
    virtual const QString& statusMessage() const = 0;
    virtual bool versionCheckDone() const = 0;

    // Starts a test of the selected length unless one runs or prepares.
    virtual void startTest() = 0;
    // Stops a running or preparing test.
    virtual void stopTest() = 0;

signals:
    void selectedDurationPresetChanged();
    void isPreparingChanged();
    void preparingMessageChanged();
    void isRunningChanged();
    void elapsedTestSecondsChanged();
    void remainingTestSecondsChanged();
    void statusMessageChanged();
    void versionCheckDoneChanged();
};
