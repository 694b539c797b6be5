#pragma once

// The GPU load: the kernel "burn" on up to eight command queues, each fed by
// its own worker thread that commits one large dispatch after another and
// waits for each. Made with make() for every start; stopped by clearing its
// running flag (stop()) and dropping it.
//
// On a GPU device the dispatch is the full one: 4,194,304 threads (one per
// float of a 16 MiB buffer) of 32,768 steps each. On a CPU device (PoCL here)
// one such dispatch would hold the processor for minutes, so the step count
// shrinks, the first grid is small enough to end quickly on a loaded machine
// and then grows to about 5 ms per dispatch, and at most two queues run: a
// stop then takes effect within one short dispatch, from the first one on.

#include <QString>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

#include "Platform/GpuCompute.h"
#include "engines/RunFlag.h"
#include "engines/StressServices.h"

class ActivityMeter;

// The name of the system's GPU device, or "GPU non disponibile" without one.
// Found on first use, once per process; safe from any thread.
QString gpuDeviceName();

// How much work one dispatch of the engine is.
struct GPULoadShape {
    std::size_t maxQueues = 8;
    std::size_t gridWidth = 4'194'304;  // threads, one float each
    unsigned iterations = 32'768;       // steps of each thread
    // On a CPU device each worker resizes its grid after every pass so that a
    // dispatch lasts about this long, whatever the cores and their load: a
    // stop then takes effect within about one such dispatch.
    std::chrono::milliseconds targetDispatch{0};  // zero: the grid stays as it is

    static GPULoadShape forDevice(platform::gpu::DeviceType type, unsigned computeUnits);
};

class GPUStressEngine : public std::enable_shared_from_this<GPUStressEngine> {
    struct Token {
        explicit Token() = default;
    };

public:
    static constexpr std::size_t bufferLength = 16'777'216;
    // The load kernel, in OpenCL C; BURN_ITERATIONS sets its step count.
    static const char* const kernelSource;

    GPUStressEngine(Token, const StressServices& services);
    ~GPUStressEngine();

    // The device an engine made with these services loads (looked up on
    // first use).
    static std::shared_ptr<platform::gpu::Device> deviceFor(const StressServices& services);
    // The host processors an engine on the device keeps busy: the worker
    // threads of a CPU device (its compute units), none on a GPU.
    static int hostProcessorThreads(const std::shared_ptr<platform::gpu::Device>& device);

    // Builds the device's queues, the pipeline and the buffers, and runs the
    // kernel once on each queue; any of them may be missing afterwards (the
    // start then fails). Takes a while (the device's first look-up, the
    // kernel's compile), so a test does it on a thread of its own
    // (StressController::prepareGPU()); any thread may.
    static std::shared_ptr<GPUStressEngine> make(const StressServices& services);

    // Starts one worker per command queue, once; logs the outcome.
    void start();
    // Clears the running flag: each worker ends after its dispatch in flight.
    // Returns at once.
    void stop();
    bool isRunning() const;
    // The kernel's threads (one float each) of the dispatches that completed
    // since the start.
    std::uint64_t completedThreads() const { return completedThreads_->load(std::memory_order_relaxed); }

    const std::shared_ptr<platform::gpu::Device>& device() const { return device_; }
    std::size_t commandQueueCount() const { return commandQueues_.size(); }
    std::size_t bufferCount() const { return buffers_.size(); }
    bool hasPipeline() const { return pipelineState_ != nullptr; }
    const GPULoadShape& loadShape() const { return shape_; }

private:
    struct WorkerContext {
        std::weak_ptr<GPUStressEngine> engine;
        std::shared_ptr<platform::gpu::CommandQueue> queue;
        std::shared_ptr<platform::gpu::ComputePipelineState> pipeline;
        std::shared_ptr<platform::gpu::Buffer> buffer;
        std::shared_ptr<ActivityMeter> meter;
        std::shared_ptr<std::atomic<std::uint64_t>> completedThreads;
        GPULoadShape shape;
    };
    static void loop(const WorkerContext& context);
    // Runs one thread group on each queue and waits for it.
    void warmUp();

    LogSink log_;
    std::shared_ptr<platform::gpu::Device> device_;
    GPULoadShape shape_;
    std::vector<std::shared_ptr<platform::gpu::CommandQueue>> commandQueues_;
    std::shared_ptr<platform::gpu::ComputePipelineState> pipelineState_;
    std::vector<std::shared_ptr<platform::gpu::Buffer>> buffers_;
    std::shared_ptr<ActivityMeter> meter_;
    std::shared_ptr<std::atomic<std::uint64_t>> completedThreads_ = std::make_shared<std::atomic<std::uint64_t>>(0);

    RunFlag running_;
};
