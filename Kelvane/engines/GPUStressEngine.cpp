#include "engines/GPUStressEngine.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include "engines/ActivityMeter.h"
#include "engines/EngineThreads.h"
#include "common/NumberFormat.h"
#include "Platform/EngineActivity.h"

namespace gpu = platform::gpu;

namespace {

// The first dispatch on a CPU device has each compute unit run this many
// threads of this many steps: about 1.5 ms on an idle core of a current x86
// machine, so that even on processors the load already holds it ends well
// within a stop's allowance. The workers then grow their grids (at most
// doubling per pass) until a dispatch lasts about 5 ms: a dispatch that meets
// more load than the last stays well within a stop's allowance, even on a
// machine crowded enough to stretch it several times over, and the device
// still spends far more time in the kernel than between dispatches.
constexpr std::size_t cpuThreadsPerComputeUnit = 16;
constexpr unsigned cpuIterations = 1024;
constexpr std::size_t cpuMaxQueues = 2;
constexpr auto cpuTargetDispatch = std::chrono::milliseconds(5);

// The grid for the next pass on a device whose grid adapts: scaled by how far
// the last pass was from its target, at most doubled or halved per pass, a
// whole number of thread groups, between one group and the whole buffer.
std::size_t nextGridWidth(std::size_t grid, std::chrono::steady_clock::duration took, std::chrono::milliseconds target,
                          std::size_t groupWidth, std::size_t maxWidth)
{
    const double ratio = std::clamp(std::chrono::duration<double>(target).count() /
                                        std::max(std::chrono::duration<double>(took).count(), 1e-6),
                                    0.5, 2.0);
    const auto groups = static_cast<std::size_t>(static_cast<double>(grid) * ratio / static_cast<double>(groupWidth));
    const std::size_t maxGroups = std::max<std::size_t>(maxWidth / groupWidth, 1);
    return std::clamp<std::size_t>(groups, 1, maxGroups) * groupWidth;
}

// A pass that could not be enqueued is retried after this pause, not at once.
constexpr auto failedPassPause = std::chrono::milliseconds(10);

// A command buffer that runs the kernel once over the buffer's first grid
// floats, in thread groups of the width; nothing when the queue gives none.
std::shared_ptr<gpu::CommandBuffer> encodeBurn(gpu::CommandQueue& queue,
                                               const std::shared_ptr<gpu::ComputePipelineState>& pipeline,
                                               const std::shared_ptr<gpu::Buffer>& buffer, std::size_t grid,
                                               std::size_t width)
{
    auto commandBuffer = queue.commandBuffer();
    if (commandBuffer == nullptr) {
        return nullptr;
    }
    auto encoder = commandBuffer->computeCommandEncoder();
    if (encoder == nullptr) {
        return nullptr;
    }
    encoder->setComputePipelineState(pipeline);
    encoder->setBuffer(buffer, 0, 0);
    encoder->dispatchThreads({grid, 1, 1}, {width, 1, 1});
    encoder->endEncoding();
    return commandBuffer;
}

}  // namespace

const char* const GPUStressEngine::kernelSource = R"CL(
#ifndef BURN_ITERATIONS
#define BURN_ITERATIONS 32768u
#endif

__kernel void burn(__global float* buffer)
{
    const uint id = (uint)get_global_id(0);
    float value = buffer[id];
    for (uint i = 0; i < BURN_ITERATIONS; ++i) {
        const float phase = value * 1.00013f + (float)i * 0.000031f;
        const float s = sin(phase) * 43758.5453f;
        value = s - floor(s);
        const float c = cos(value * 1.137f + phase) * 24634.6345f;
        value = c - floor(c);
        value = value + 0.000001f;
    }
    buffer[id] = value;
}
)CL";

namespace {

// The names of the threads that work for the GPU engine: its own workers,
// and the OpenCL implementation's (the work of a CPU device).
constexpr const char* engineThreadName = "kelvane-gpu";
constexpr const char* deviceThreadName = "kelvane-gpu-cl";

// The system's device, looked up the first time on a thread named for the
// GPU engine: the OpenCL implementation starts its own worker threads then,
// and they take that name, so that the kernel accounts a CPU device's work to
// the GPU engine (where the privileged powermetrics tool reads how busy the
// GPU is kept).
std::shared_ptr<gpu::Device> systemDevice()
{
    static std::once_flag firstLookUp;
    std::call_once(firstLookUp, [] {
        std::thread named([] {
            ::pthread_setname_np(::pthread_self(), deviceThreadName);
            gpu::Device::systemDefault();
        });
        named.join();
    });
    return gpu::Device::systemDefault();
}

}  // namespace

QString gpuDeviceName()
{
    static const QString name = [] {
        const auto device = systemDevice();
        return device != nullptr ? QString::fromStdString(device->name()) : QStringLiteral("GPU non disponibile");
    }();
    return name;
}

GPULoadShape GPULoadShape::forDevice(gpu::DeviceType type, unsigned computeUnits)
{
    if (type != gpu::DeviceType::cpu) {
        return GPULoadShape{};
    }
    const std::size_t floats = GPUStressEngine::bufferLength / sizeof(float);
    return GPULoadShape{
        .maxQueues = cpuMaxQueues,
        .gridWidth = std::min(floats, std::max<std::size_t>(computeUnits, 1) * cpuThreadsPerComputeUnit),
        .iterations = cpuIterations,
        .targetDispatch = cpuTargetDispatch,
    };
}

std::shared_ptr<GPUStressEngine> GPUStressEngine::make(const StressServices& services)
{
    return std::make_shared<GPUStressEngine>(Token{}, services);
}

std::shared_ptr<gpu::Device> GPUStressEngine::deviceFor(const StressServices& services)
{
    return services.gpuDevice ? services.gpuDevice() : systemDevice();
}

int GPUStressEngine::hostProcessorThreads(const std::shared_ptr<gpu::Device>& device)
{
    return device != nullptr && device->type() == gpu::DeviceType::cpu ? static_cast<int>(device->computeUnits()) : 0;
}

GPUStressEngine::GPUStressEngine(Token, const StressServices& services)
    : log_(services.log)
    , device_(deviceFor(services))
{
    if (device_ != nullptr) {
        shape_ = GPULoadShape::forDevice(device_->type(), device_->computeUnits());
    }
    for (std::size_t attempt = 0; attempt < shape_.maxQueues; ++attempt) {
        if (device_ == nullptr) {
            continue;
        }
        if (auto queue = device_->newCommandQueue()) {
            commandQueues_.push_back(std::move(queue));
        }
    }
    if (device_ != nullptr) {
        gpu::CompileOptions options;
        options.preprocessorMacros.emplace_back("BURN_ITERATIONS", std::to_string(shape_.iterations) + "u");
        // A compile or pipeline error leaves the pipeline missing; the start
        // reports it.
        if (auto library = device_->newLibrary(kernelSource, options, nullptr)) {
            if (auto function = library->newFunction("burn")) {
                pipelineState_ = device_->newComputePipelineState(*function, nullptr);
            }
        }
    }
    for (std::size_t attempt = 0; attempt < commandQueues_.size(); ++attempt) {
        if (auto buffer = device_->newBuffer(bufferLength)) {
            buffers_.push_back(std::move(buffer));
        }
    }
    warmUp();
    platform::EngineActivity* activity = services.engineActivity;
    meter_ = std::make_shared<ActivityMeter>([activity](double fraction) {
        if (activity != nullptr) {
            activity->setGpuBusyFraction(fraction);
        }
    });
}

GPUStressEngine::~GPUStressEngine() = default;

void GPUStressEngine::warmUp()
{
    // A device may build the kernel's code for a thread group only when it
    // first runs one (a CPU device compiles it then, for a while): one thread
    // group on each queue, waited for here, where the engine is built, so
    // that no dispatch of the load carries that work and a stop never waits
    // for it.
    if (pipelineState_ == nullptr || buffers_.empty()) {
        return;
    }
    const std::size_t width = std::max<std::size_t>(pipelineState_->threadExecutionWidth(), 1);
    for (std::size_t i = 0; i < commandQueues_.size(); ++i) {
        const auto& buffer = buffers_[std::min(i, buffers_.size() - 1)];
        if (auto commandBuffer = encodeBurn(*commandQueues_[i], pipelineState_, buffer, width, width)) {
            commandBuffer->commit();
            commandBuffer->waitUntilCompleted();
        }
    }
}

void GPUStressEngine::start()
{
    if (running_.isSet()) {
        return;
    }
    const bool canRun = pipelineState_ != nullptr && !commandQueues_.empty() && !buffers_.empty();
    if (canRun && !running_.set()) {
        return;
    }
    const auto queues = static_cast<std::int64_t>(commandQueues_.size());
    if (!canRun) {
        log_(QStringLiteral("GPUStressEngine: start failed — pipeline=") +
             (pipelineState_ != nullptr ? QStringLiteral("true") : QStringLiteral("false")) +
             QStringLiteral(", queues=") + NumberFormat::integer(queues) + QStringLiteral(", buffers=") +
             NumberFormat::integer(static_cast<std::int64_t>(buffers_.size())));
        return;
    }
    log_(QStringLiteral("GPUStressEngine: started (") + NumberFormat::integer(queues) + QStringLiteral(" workers)"));
    const std::weak_ptr<GPUStressEngine> weak = weak_from_this();
    for (std::size_t i = 0; i < commandQueues_.size(); ++i) {
        WorkerContext context{weak,   commandQueues_[i], pipelineState_, buffers_[std::min(i, buffers_.size() - 1)],
                              meter_, completedThreads_, shape_};
        EngineThreads::shared().start(
            engineThreadName, platform::ThreadClass::userInteractive, [context = std::move(context)] { loop(context); },
            EngineThreads::stopping(weak));
    }
}

void GPUStressEngine::stop()
{
    running_.clear();
}

bool GPUStressEngine::isRunning() const
{
    return running_.isSet();
}

void GPUStressEngine::loop(const WorkerContext& context)
{
    const std::size_t width = std::max<std::size_t>(context.pipeline->threadExecutionWidth(), 1);
    const std::size_t maxGrid = GPUStressEngine::bufferLength / sizeof(float);
    std::size_t grid = context.shape.gridWidth;
    for (;;) {
        {
            const auto engine = context.engine.lock();
            if (engine == nullptr || !engine->isRunning()) {
                return;
            }
        }
        bool completed = false;
        if (auto commandBuffer = encodeBurn(*context.queue, context.pipeline, context.buffer, grid, width)) {
            const auto began = std::chrono::steady_clock::now();
            context.meter->begin();
            commandBuffer->commit();
            commandBuffer->waitUntilCompleted();
            context.meter->end();
            completed = commandBuffer->status() == gpu::CommandBufferStatus::completed;
            if (completed) {
                context.completedThreads->fetch_add(grid, std::memory_order_relaxed);
            }
            if (completed && context.shape.targetDispatch.count() > 0) {
                grid = nextGridWidth(grid, std::chrono::steady_clock::now() - began, context.shape.targetDispatch,
                                     width, maxGrid);
            }
        }
        if (!completed) {
            std::this_thread::sleep_for(failedPassPause);
        }
    }
}
