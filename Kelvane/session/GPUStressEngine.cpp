#include "GPUStressEngine.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include "ActivityMeter.h"
#include "EngineThreads.h"
#include "NumberFormat.h"
#include "Platform/EngineActivity.h"
#include "SessionLog.h"

namespace gpu = platform::gpu;

namespace {

// One dispatch on a CPU device: each compute unit runs this many threads of
// this many steps, about 25 ms on one core of a current x86 machine, so a
// dispatch lasts about 50 ms while the other queue's dispatch shares the cores.
constexpr std::size_t cpuThreadsPerComputeUnit = 256;
constexpr unsigned cpuIterations = 1024;
constexpr std::size_t cpuMaxQueues = 2;

// A pass that could not be enqueued is retried after this pause, not at once.
constexpr auto failedPassPause = std::chrono::milliseconds(10);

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

// Exit-time destructors run in the reverse order of their registration, and
// the OpenCL implementation registers its own when it first starts: the
// registry that stops and joins the engine threads at exit is made before any
// device is looked up, so that it runs first.
void registerEngineThreadsBeforeOpenCL()
{
    EngineThreads::shared();
}

}  // namespace

QString gpuDeviceName()
{
    static const QString name = [] {
        registerEngineThreadsBeforeOpenCL();
        const auto device = gpu::Device::systemDefault();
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
    };
}

std::shared_ptr<GPUStressEngine> GPUStressEngine::make(const StressServices& services)
{
    registerEngineThreadsBeforeOpenCL();
    return std::make_shared<GPUStressEngine>(Token{}, services);
}

GPUStressEngine::GPUStressEngine(Token, const StressServices& services)
    : log_(services.log ? services.log : std::function<void(const QString&)>(sessionLog))
    , device_(services.gpuDevice ? services.gpuDevice() : gpu::Device::systemDefault())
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
    platform::EngineActivity* activity = services.engineActivity;
    meter_ = std::make_shared<ActivityMeter>([activity](double fraction) {
        if (activity != nullptr) {
            activity->setGpuBusyFraction(fraction);
        }
    });
}

GPUStressEngine::~GPUStressEngine() = default;

void GPUStressEngine::start()
{
    bool canRun = false;
    {
        std::lock_guard lock(lock_);
        if (isRunning_) {
            return;
        }
        canRun = pipelineState_ != nullptr && !commandQueues_.empty() && !buffers_.empty();
        isRunning_ = canRun;
    }
    // The log and the thread registry have locks of their own: they are called
    // after the engine's is released.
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
        WorkerContext context{weak, commandQueues_[i], pipelineState_, buffers_[std::min(i, buffers_.size() - 1)],
                              meter_, shape_};
        EngineThreads::shared().start("kelvane-gpu", [context = std::move(context)] { loop(context); },
                                      EngineThreads::stopping(weak));
    }
}

void GPUStressEngine::stop()
{
    std::lock_guard lock(lock_);
    isRunning_ = false;
}

bool GPUStressEngine::isRunning() const
{
    std::lock_guard lock(lock_);
    return isRunning_;
}

void GPUStressEngine::loop(const WorkerContext& context)
{
    const std::size_t width = std::max<std::size_t>(context.pipeline->threadExecutionWidth(), 1);
    for (;;) {
        {
            const auto engine = context.engine.lock();
            if (engine == nullptr || !engine->isRunning()) {
                return;
            }
        }
        bool completed = false;
        if (auto commandBuffer = context.queue->commandBuffer()) {
            if (auto encoder = commandBuffer->computeCommandEncoder()) {
                encoder->setComputePipelineState(context.pipeline);
                encoder->setBuffer(context.buffer, 0, 0);
                encoder->dispatchThreads({context.shape.gridWidth, 1, 1}, {width, 1, 1});
                encoder->endEncoding();
                context.meter->begin();
                commandBuffer->commit();
                commandBuffer->waitUntilCompleted();
                context.meter->end();
                completed = commandBuffer->status() == gpu::CommandBufferStatus::completed;
            }
        }
        if (!completed) {
            std::this_thread::sleep_for(failedPassPause);
        }
    }
}
