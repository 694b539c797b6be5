#include "engines/StressController.h"

#include <algorithm>
#include <thread>

#include "Platform/ProcessInfo.h"
#include "engines/EngineThreads.h"
#include "engines/ModelPlacement.h"

StressController::StressController(StressServices services)
    : services_(std::move(services))
{
    if (services_.modelPlacement == nullptr) {
        services_.modelPlacement = std::make_shared<ModelPlacement>();
    }
}

StressController::~StressController()
{
    stopAll();
}

int activeProcessorCount(const StressServices& services)
{
    return services.processInfo != nullptr ? services.processInfo->activeProcessorCount()
                                           : static_cast<int>(std::thread::hardware_concurrency());
}

int StressController::cpuWorkerCount(int activeProcessors, int hostEngineThreads)
{
    return std::max(activeProcessors - 1 - std::max(hostEngineThreads, 0), 1);
}

int StressController::hostEngineThreads() const
{
    // The GPU engine held knows its device; else it is looked up.
    return hostEngineThreads(gpuEngine_ != nullptr ? gpuEngine_->device() : GPUStressEngine::deviceFor(services_));
}

int StressController::hostEngineThreads(const std::shared_ptr<platform::gpu::Device>& gpuDevice) const
{
    int threads = GPUStressEngine::hostProcessorThreads(gpuDevice);
    if (platform::ml::neuralEngineRunsOnHostProcessors()) {
        threads += NEStressEngine::workerCountFor(services_);
    }
    return threads;
}

int StressController::cpuWorkerCount() const
{
    return cpuWorkerCount(activeProcessorCount(services_), hostEngineThreads());
}

void StressController::stopAll()
{
    for (const auto& worker : cpuWorkers_) {
        worker->stop();
    }
    cpuWorkers_.clear();
    // A preparation still at work ends on its own; what it makes is dropped
    // with it, never started.
    preparedNeuralEngine_.reset();
    preparedGPU_.reset();
    if (gpuEngine_ != nullptr) {
        gpuEngine_->stop();
        gpuEngine_.reset();
    }
    if (neEngine_ != nullptr) {
        neEngine_->stop();
        neEngine_.reset();
    }
}

bool StressController::prepareNeuralEngine()
{
    preparedNeuralEngine_.reset();
    replaceNeuralEngine();
    return neEngine_->loadModel();
}

template <typename Engine> std::shared_ptr<Engine> StressController::take(std::shared_ptr<Prepared<Engine>>& prepared)
{
    if (prepared == nullptr) {
        return nullptr;
    }
    std::shared_ptr<Engine> engine;
    {
        std::lock_guard lock(prepared->mutex);
        if (!prepared->ready) {
            return nullptr;
        }
        engine = std::move(prepared->engine);
    }
    prepared.reset();
    return engine;
}

template <typename Engine>
void StressController::prepare(std::shared_ptr<Prepared<Engine>>& slot, std::function<std::shared_ptr<Engine>()> make,
                               const std::function<void()>& done)
{
    auto prepared = std::make_shared<Prepared<Engine>>();
    slot = prepared;
    // A preparation cannot be cut short (a compile, a load): it has no stop
    // action, and the registry's shutdown waits for it to end.
    const bool started = EngineThreads::shared().start("kelvane-prepare", platform::ThreadClass::userInitiated,
                                                       [prepared, make = std::move(make), done] {
                                                           auto engine = make();
                                                           {
                                                               std::lock_guard lock(prepared->mutex);
                                                               prepared->engine = std::move(engine);
                                                               prepared->ready = true;
                                                           }
                                                           done();
                                                       });
    if (!started) {
        slot.reset();
        done();
    }
}

void StressController::prepareNeuralEngine(std::function<void(bool)> done)
{
    // Written before done() is called, on the same thread.
    auto loaded = std::make_shared<bool>(false);
    prepare<NEStressEngine>(
        preparedNeuralEngine_,
        [services = services_, loaded] {
            auto engine = NEStressEngine::make(services);
            *loaded = engine->loadModel();
            return engine;
        },
        [done = std::move(done), loaded] { done(*loaded); });
}

void StressController::prepareGPU(const std::function<void()>& done)
{
    prepare<GPUStressEngine>(
        preparedGPU_, [services = services_] { return GPUStressEngine::make(services); }, done);
}

bool StressController::adoptPreparedNeuralEngine()
{
    auto prepared = take(preparedNeuralEngine_);
    if (prepared == nullptr) {
        return false;
    }
    if (neEngine_ != nullptr) {
        neEngine_->stop();
    }
    neEngine_ = std::move(prepared);
    return true;
}

bool StressController::startNeuralEngine()
{
    adoptPreparedNeuralEngine();
    // An engine whose model did not load would try again here, on this thread.
    return neEngine_ != nullptr && neEngine_->modelLoaded() && neEngine_->start();
}

bool StressController::startAll()
{
    // The CPU workers' count depends on the GPU engine's device: the engine
    // is made (or taken from its preparation) first and started after them.
    auto gpu = take(preparedGPU_);
    if (gpu == nullptr) {
        gpu = GPUStressEngine::make(services_);
    }
    startCPU(cpuWorkerCount(activeProcessorCount(services_), hostEngineThreads(gpu->device())));
    gpuEngine_ = std::move(gpu);
    gpuEngine_->start();
    if (adoptPreparedNeuralEngine()) {
        return startNeuralEngine();
    }
    // A new engine loads its model as it starts.
    preparedNeuralEngine_.reset();
    replaceNeuralEngine();
    return neEngine_->start();
}

void StressController::startCPU(int workers)
{
    std::vector<std::shared_ptr<CPUStressWorker>> started;
    for (int i = 0; i < workers; ++i) {
        auto worker = CPUStressWorker::make();
        if (worker->start()) {
            started.push_back(std::move(worker));
        }
    }
    cpuWorkers_ = std::move(started);
}

void StressController::startGPU()
{
    auto prepared = take(preparedGPU_);
    preparedGPU_.reset();  // one still at work is not waited for
    gpuEngine_ = prepared != nullptr ? std::move(prepared) : GPUStressEngine::make(services_);
    gpuEngine_->start();
}

void StressController::replaceNeuralEngine()
{
    // Neural Engine workers keep their engine until they find it stopped, so
    // one that is let go while it runs would run on for good.
    if (neEngine_ != nullptr) {
        neEngine_->stop();
    }
    neEngine_ = NEStressEngine::make(services_);
}
