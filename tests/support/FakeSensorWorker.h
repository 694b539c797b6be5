/*
 * Nothing is sampled here and no timer runs: the calls from the code under test only change or
 * read members that a test can preset and inspect. The snapshot alone is guarded by the mutex, so
 * it can be set on one thread while another reads it; the public members have no lock and need
 * callers that don't overlap.
 */
#pragma once

// A sensor worker for the application model's tests: the snapshot is what
// the test sets; start, stop and the fast-tick switches are counted.

#include <mutex>
#include <utility>
#include <vector>

#include "session/ports/SensorSampling.h"

class FakeSensorWorker final : public SensorSampling {
public:
    void setSnapshot(SensorSnapshot snapshot)
    {
        std::lock_guard lock(mutex_);
        snapshot_ = std::move(snapshot);
    }

    void start() override
    {
        ++starts;
        running = true;
    }
    void stop() override
    {
        ++stops;
        running = false;
    }
    bool isTimerRunning() const override { return running; }

    SensorSnapshot snapshot() const override
    {
        std::lock_guard lock(mutex_);
        return snapshot_;
    }

    bool highFrequency() const override { return high; }
    void setHighFrequency(bool value) override
    {
        // Only a change is recorded: from the initial false, the calls true, true, false leave
        // {true, false}.
        if (value != high) {
            high = value;
            highFrequencyChanges.push_back(value);
        }
    }

    SensorInfo sensorInfo() const override { return info; }
    std::shared_ptr<SMCReader> smcReader() const override { return nullptr; }

    int starts = 0;
    int stops = 0;
    bool running = false;
    bool high = false;
    std::vector<bool> highFrequencyChanges;
    SensorInfo info{.smc = QStringLiteral("exact:Test"), .powermetrics = QStringLiteral("daemon")};

private:
    mutable std::mutex mutex_;
    SensorSnapshot snapshot_;
};
