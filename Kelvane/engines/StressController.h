#pragma once

// Owns the three load generators for the length of a test: the spinning CPU
// workers, one GPU engine and one Neural Engine engine. Used on the main
// thread only. Every stop returns at once: it clears each generator's running
// flag and lets it go, and the threads end at their next check (they are
// joined by EngineThreads).
//
// What takes long in a start (the Neural Engine model's load, the GPU
// device's look-up and the kernel's compile) can be done beforehand on a
// thread of its own, so that the thread that starts the load never waits for
// it: prepareNeuralEngine(done) and prepareGPU(done). The starts that follow
// take over what they made. The recorded test prepares both and then starts,
// in order, startNeuralEngine(), startGPU() and startCPU(); a plain run
// prepares both and calls startAll(). Without a preparation each start makes
// its engine on the calling thread.

#include <functional>
#include <memory>
#include <mutex>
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
    // Engine engine, and lets them all go; drops what a preparation made or
    // is still making. Never waits.
    void stopAll();

    // Makes a new Neural Engine engine, keeps it and loads its model on the
    // calling thread; starts no load. Call on an idle controller.
    bool prepareNeuralEngine();
    // The same on a thread of its own: the engine is kept once its model
    // load has ended, and done is called there with whether the model
    // loaded. Starts no load.
    void prepareNeuralEngine(std::function<void(bool modelLoaded)> done);
    // Makes a new GPU engine (device, queues, kernel, buffers) on a thread of
    // its own, for the next startGPU() or startAll(), and calls done there.
    void prepareGPU(const std::function<void()>& done);
    // (Both call done at once, on the calling thread, with nothing prepared,
    // when no thread can start: the engine threads were shut down.)

    // Starts the Neural Engine engine held or prepared. False without one,
    // or when its model did not load (a prepared engine does not try again).
    bool startNeuralEngine();

    // The plain start: CPU workers, a new GPU engine and a new Neural Engine
    // engine (the prepared ones when there are). False when the Neural Engine
    // model could not be loaded; the CPU and GPU load run all the same.
    bool startAll();

    // Starts n new workers (n < 0 counts as 0) and replaces the list with
    // those whose thread really started; the previous workers end once
    // released.
    void startCPU(int workers);
    // Starts cpuWorkerCount() workers, as above.
    void startCPU() { startCPU(cpuWorkerCount()); }

    // Keeps a new GPU engine (the prepared one, else one made here) in place
    // of the previous one and starts it.
    void startGPU();

    const std::vector<std::shared_ptr<CPUStressWorker>>& cpuWorkers() const { return cpuWorkers_; }
    const std::shared_ptr<GPUStressEngine>& gpuEngine() const { return gpuEngine_; }
    void setGpuEngine(std::shared_ptr<GPUStressEngine> engine) { gpuEngine_ = std::move(engine); }
    const std::shared_ptr<NEStressEngine>& neEngine() const { return neEngine_; }
    const StressServices& services() const { return services_; }
    // The Neural Engine model's placement, shared by every engine it makes.
    const std::shared_ptr<ModelPlacement>& modelPlacement() const { return services_.modelPlacement; }

private:
    // What a preparation thread made, handed over under the lock.
    template <typename Engine> struct Prepared {
        std::mutex mutex;
        std::shared_ptr<Engine> engine;
        bool ready = false;
    };
    // Runs make on a preparation thread, keeps what it makes in slot (in
    // place of an earlier preparation), then calls done there.
    template <typename Engine>
    static void prepare(std::shared_ptr<Prepared<Engine>>& slot, std::function<std::shared_ptr<Engine>()> make,
                        const std::function<void()>& done);
    // The engine a preparation made, once it is ready (the preparation is
    // then used up); nothing while it is at work or without one.
    template <typename Engine> static std::shared_ptr<Engine> take(std::shared_ptr<Prepared<Engine>>& prepared);

    // Stops the Neural Engine engine held, if any, and makes a new one.
    void replaceNeuralEngine();
    // Stops the Neural Engine engine held, if any, and holds the prepared one
    // in its place; false (nothing changed) while there is none ready.
    bool adoptPreparedNeuralEngine();
    int hostEngineThreads(const std::shared_ptr<platform::gpu::Device>& gpuDevice) const;

    StressServices services_;
    std::vector<std::shared_ptr<CPUStressWorker>> cpuWorkers_;
    std::shared_ptr<GPUStressEngine> gpuEngine_;
    std::shared_ptr<NEStressEngine> neEngine_;
    std::shared_ptr<Prepared<NEStressEngine>> preparedNeuralEngine_;
    std::shared_ptr<Prepared<GPUStressEngine>> preparedGPU_;
};
