/*
 * Keeps an engine thread spinning on a weakly held worker until its flag is cleared or its last
 * owner lets go.
 */
#include "engines/CPUStressWorker.h"

#include "engines/EngineThreads.h"

std::shared_ptr<CPUStressWorker> CPUStressWorker::make()
{
    return std::make_shared<CPUStressWorker>(Token{});
}

bool CPUStressWorker::start()
{
    // Not reset anywhere, so a stopped worker cannot be started again.
    if (started_.exchange(true)) {
        return false;
    }
    // Set before the thread exists, since the loop returns as soon as it reads a cleared flag.
    running_.set();
    std::weak_ptr<CPUStressWorker> weak = weak_from_this();
    if (!EngineThreads::shared().start(
            "kelvane-cpu", platform::ThreadClass::userInitiated, [weak] { loop(weak); },
            EngineThreads::stopping(weak))) {
        stop();
        return false;
    }
    return true;
}

void CPUStressWorker::stop()
{
    running_.clear();
}

bool CPUStressWorker::shouldRun() const
{
    return running_.isSet();
}

void CPUStressWorker::loop(const std::weak_ptr<CPUStressWorker>& weak)
{
    // Taking the worker, reading its flag under its lock and letting the
    // worker go again is the whole load.
    for (;;) {
        bool shouldRun = false;
        {
            // This strong reference ends with the block, so the worker can be destroyed between
            // passes.
            const auto worker = weak.lock();
            if (worker == nullptr) {
                return;
            }
            shouldRun = worker->running_.isSet();
        }
        if (!shouldRun) {
            return;
        }
    }
}
