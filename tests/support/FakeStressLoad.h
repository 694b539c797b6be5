#pragma once

// Load generators for the application model's tests: every call is written
// down in order; nothing is loaded. Preparations are done at once, or, while
// the test holds them, when it finishes them.

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "session/ports/StressLoad.h"

class FakeStressLoad final : public StressLoad {
public:
    void prepareNeuralEngine(std::function<void(bool)> done) override
    {
        calls.append(QStringLiteral("prepareNeuralEngine"));
        if (prepareSucceeds) {
            inferences = 0;
        }
        finish([done = std::move(done), loaded = prepareSucceeds] { done(loaded); });
    }
    void prepareGPU(std::function<void()> done) override
    {
        calls.append(QStringLiteral("prepareGPU"));
        finish(std::move(done));
    }
    // Reports the preparations held so far as done, in order.
    void finishHeldPreparations()
    {
        auto held = std::exchange(heldPreparations, {});
        for (auto& done : held) {
            done();
        }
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
    // While true, a preparation waits for finishHeldPreparations().
    bool holdPreparations = false;
    std::vector<std::function<void()>> heldPreparations;
    bool running = false;
    // The CPU workers a start gets running.
    int workersThatStart = 7;
    int cpuWorkers = 0;
    std::optional<std::uint64_t> inferences;
    QStringList calls;

private:
    void finish(std::function<void()> done)
    {
        if (holdPreparations) {
            heldPreparations.push_back(std::move(done));
        } else {
            done();
        }
    }
};
