#pragma once

// What the application model asks of its load generators: the steps of a
// test (prepare the Neural Engine and the GPU engine, then start the Neural
// Engine, the GPU engine and the CPU workers, or all at once in a plain run),
// the stop, and the Neural Engine's completed-prediction count. The
// application runs them on its stress controller (AppModelParts.cpp); tests
// give the model a recording fake.
//
// The preparations are what takes long in a start (the model's load, the GPU
// device's look-up and the kernel's compile): they run away from the calling
// thread, which stays free, and tell when they are done.

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

class StressLoad {
public:
    virtual ~StressLoad() = default;

    // Makes a new Neural Engine engine and loads its model away from the
    // calling thread; calls done once, from any thread, with whether the
    // model loaded.
    virtual void prepareNeuralEngine(std::function<void(bool modelLoaded)> done) = 0;
    // Makes a new GPU engine away from the calling thread; calls done once,
    // from any thread.
    virtual void prepareGPU(std::function<void()> done) = 0;
    // Starts the prepared Neural Engine engine (its result is not needed);
    // nothing without one.
    virtual void startNeuralEngine() = 0;
    // The prepared GPU engine (a new one without) in place of the previous
    // one, started.
    virtual void startGPU() = 0;
    // One CPU worker per active processor but one, at least one.
    virtual void startCPU() = 0;
    // CPU workers, the GPU engine and the Neural Engine engine (the prepared
    // ones, new ones without); false when the Neural Engine did not start.
    virtual bool startAll() = 0;
    // Stops every generator and lets it go, and drops what the preparations
    // made or are still making. Returns at once; safe to repeat.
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
