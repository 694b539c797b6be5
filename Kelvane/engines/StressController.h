#pragma once

// Owns the three load generators for the length of a test: the spinning CPU
// workers, one GPU engine and one Neural Engine engine. Used on the main
// thread only. Every stop returns at once: it clears each generator's running
// flag and lets it go, and the threads end at their next check (they are
// joined by EngineThreads).
//
// The recorded test prepares the Neural Engine first and then starts, in
// order, neEngine()->start(), startGPU() and startCPU(); a
// plain run calls startAll().

#include <memory>
#include <vector>

#include "engines/CPUStressWorker.h"
#include "engines/GPUStressEngine.h"
#include "engines/NEStressEngine.h"
#include "engines/StressServices.h"

class StressController {
public:
    explicit StressController(StressServices services);
    // Stops whatever still runs.
    ~StressController();

    StressController(const StressController&) = delete;
    StressController& operator=(const StressController&) = delete;

    // One worker per active processor but one, less the threads of the GPU
    // and Neural Engine engines that run on the host's processors, at least
    // one: a full test leaves one processor to the system. Where both engines
    // have their own silicon, one worker per active processor but one.
    static int cpuWorkerCount(int activeProcessors, int hostEngineThreads = 0);
    // The threads of a full test's GPU and Neural Engine load that run on the
    // host's processors now: a CPU device's workers, the Neural Engine workers
    // when the model runtime runs on the processor.
    int hostEngineThreads() const;
    // The rule applied to the active processor count and the engines now.
    int cpuWorkerCount() const;

    // Stops the CPU workers in order, then the GPU engine, then the Neural
    // Engine engine, and lets them all go. Never waits.
    void stopAll();

    // Makes a new Neural Engine engine, keeps it and loads its model; starts
    // no load. Call on an idle controller.
    bool prepareNeuralEngine();

    // The plain start: CPU workers, a new GPU engine and a new Neural Engine
    // engine. False when the Neural Engine model could not be loaded; the CPU
    // and GPU load run all the same.
    bool startAll();

    // Starts n new workers (n < 0 counts as 0) and replaces the list with
    // those whose thread really started; the previous workers end once
    // released.
    void startCPU(int workers);
    // Starts cpuWorkerCount() workers, as above.
    void startCPU() { startCPU(cpuWorkerCount()); }

    // Makes a new GPU engine, keeps it in place of the previous one and
    // starts it.
    void startGPU();

    const std::vector<std::shared_ptr<CPUStressWorker>>& cpuWorkers() const { return cpuWorkers_; }
    const std::shared_ptr<GPUStressEngine>& gpuEngine() const { return gpuEngine_; }
    void setGpuEngine(std::shared_ptr<GPUStressEngine> engine) { gpuEngine_ = std::move(engine); }
    const std::shared_ptr<NEStressEngine>& neEngine() const { return neEngine_; }
    const StressServices& services() const { return services_; }
    // The Neural Engine model's placement, shared by every engine it makes.
    const std::shared_ptr<ModelPlacement>& modelPlacement() const { return services_.modelPlacement; }

private:
    // Stops the Neural Engine engine held, if any, and makes a new one.
    void replaceNeuralEngine();

    StressServices services_;
    std::vector<std::shared_ptr<CPUStressWorker>> cpuWorkers_;
    std::shared_ptr<GPUStressEngine> gpuEngine_;
    std::shared_ptr<NEStressEngine> neEngine_;
};
