#include "engines/CPUStressWorker.h"

#include "engines/EngineThreads.h"

std::shared_ptr<CPUStressWorker> CPUStressWorker::make()
{
    return std::make_shared<CPUStressWorker>(Token{});
}

bool CPUStressWorker::start()
{
    {
        std::lock_guard lock(lock_);
        if (started_) {
            return false;
        }
        started_ = true;
        shouldRun_ = true;
    }
    std::weak_ptr<CPUStressWorker> weak = weak_from_this();
    if (!EngineThreads::shared().start("kelvane-cpu", [weak] { loop(weak); }, EngineThreads::stopping(weak))) {
        stop();
        return false;
    }
    return true;
}

void CPUStressWorker::stop()
{
    std::lock_guard lock(lock_);
    shouldRun_ = false;
}

bool CPUStressWorker::shouldRun() const
{
    std::lock_guard lock(lock_);
    return shouldRun_;
}

void CPUStressWorker::loop(const std::weak_ptr<CPUStressWorker>& weak)
{
    // Taking the worker, reading its flag under its lock and letting the
    // worker go again is the whole load.
    for (;;) {
        bool shouldRun = false;
        {
            const auto worker = weak.lock();
            if (worker == nullptr) {
                return;
            }
            std::lock_guard lock(worker->lock_);
            shouldRun = worker->shouldRun_;
        }
        if (!shouldRun) {
            return;
        }
    }
}
