#pragma once

// Load generators for the application model's tests: every call is written
// down in order; nothing is loaded.

#include <QString>
#include <QStringList>

#include <optional>

#include "session/StressLoad.h"

class FakeStressLoad final : public StressLoad {
public:
    bool prepareNeuralEngine() override
    {
        calls.append(QStringLiteral("prepareNeuralEngine"));
        if (prepareSucceeds) {
            inferences = 0;
        }
        return prepareSucceeds;
    }
    void startNeuralEngine() override
    {
        calls.append(QStringLiteral("startNeuralEngine"));
        running = true;
    }
    void startGPU() override
    {
        calls.append(QStringLiteral("startGPU"));
        running = true;
    }
    void startCPU() override
    {
        calls.append(QStringLiteral("startCPU"));
        running = true;
        cpuWorkers = workersThatStart;
    }
    bool startAll() override
    {
        calls.append(QStringLiteral("startAll"));
        running = true;
        cpuWorkers = workersThatStart;
        inferences = 0;
        return prepareSucceeds;
    }
    void stopAll() override
    {
        calls.append(QStringLiteral("stopAll"));
        running = false;
        cpuWorkers = 0;
        inferences.reset();
    }
    int runningCPUWorkers() const override { return cpuWorkers; }
    std::optional<std::uint64_t> neCompletedInferences() const override { return inferences; }

    bool prepareSucceeds = true;
    bool running = false;
    // The CPU workers a start gets running.
    int workersThatStart = 7;
    int cpuWorkers = 0;
    std::optional<std::uint64_t> inferences;
    QStringList calls;
};
