#pragma once

// What the application model asks of the sensor worker: start and stop its
// timer, copy its latest snapshot under its lock, switch the fast ticks of a
// recording, and describe the run's sensor sources. The real worker stands
// behind it in the application; the model's tests give it a fake.

#include <memory>

#include "model/SensorInfo.h"
#include "model/SensorSnapshot.h"

class SMCReader;

class SensorSampling {
public:
    virtual ~SensorSampling() = default;

    // Starts the timer (first tick at once, then every 1.0 s); nothing when it runs.
    virtual void start() = 0;
    // Cancels the timer; a running tick finishes and none follows.
    virtual void stop() = 0;
    virtual bool isTimerRunning() const = 0;

    // A copy of the latest snapshot, taken under the worker's lock.
    virtual SensorSnapshot snapshot() const = 0;

    // The fast ticks (0.5 s) of a recording. Setting a new value reschedules
    // the timer after the lock is released; the value already held changes
    // nothing.
    virtual bool highFrequency() const = 0;
    virtual void setHighFrequency(bool value) = 0;

    // The sensor sources of the latest tick.
    virtual SensorInfo sensorInfo() const = 0;
    // The worker's SMC reader, for the sensor diagnostics; null without SMC.
    virtual std::shared_ptr<SMCReader> smcReader() const = 0;
};
