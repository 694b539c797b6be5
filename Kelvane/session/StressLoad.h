#pragma once

// What the application model asks of its load generators: the steps of a
// recorded test (prepare the Neural Engine, then start it, a new GPU engine
// and the CPU workers), the plain start, the stop, and the Neural Engine's
// completed-prediction count. The application runs them on its stress
// controller (AppModelParts.cpp); tests give the model a recording fake.

#include <QString>

#include <cstdint>
#include <optional>

class StressLoad {
public:
    virtual ~StressLoad() = default;

    // Makes a new Neural Engine engine and loads its model; false when the
    // model cannot be loaded.
    virtual bool prepareNeuralEngine() = 0;
    // Starts the prepared Neural Engine engine (its result is not needed);
    // nothing without one.
    virtual void startNeuralEngine() = 0;
    // A new GPU engine in place of the previous one, started.
    virtual void startGPU() = 0;
    // One CPU worker per active processor but one, at least one.
    virtual void startCPU() = 0;
    // CPU workers, a new GPU engine and a new Neural Engine engine; false
    // when the Neural Engine did not start.
    virtual bool startAll() = 0;
    // Stops every generator and lets it go. Returns at once; safe to repeat.
    virtual void stopAll() = 0;
    // The CPU workers whose thread really started, until the stop.
    virtual int runningCPUWorkers() const = 0;
    // The Neural Engine engine's completed predictions, read under its lock;
    // nothing while there is no Neural Engine engine.
    virtual std::optional<std::uint64_t> neCompletedInferences() const = 0;
    // Where the Neural Engine model's operations are placed ("NeuralEngine
    // 9, CPU 1"), once a model load has worked it out; nothing before.
    virtual std::optional<QString> modelPlacementSummary() const { return std::nullopt; }
};
