#include "engines/StressController.h"

#include <algorithm>
#include <thread>

#include "Platform/ProcessInfo.h"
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
    int threads = GPUStressEngine::hostProcessorThreads(services_);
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
    replaceNeuralEngine();
    return neEngine_->loadModel();
}

bool StressController::startAll()
{
    startCPU();
    startGPU();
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
    gpuEngine_ = GPUStressEngine::make(services_);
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
