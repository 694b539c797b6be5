/*
 * Runs one program at a time on a worker thread, with a flag under the mutex telling whether it is
 * still going. The destructor cancels a running program before joining, since the join would
 * otherwise wait for it.
 */
#include "access/MemoryPurge.h"

#include "Platform/AdminShell.h"

MemoryPurge::MemoryPurge(platform::AdminShell& shell, std::filesystem::path program,
                         std::function<void()> cancelRunning)
    : shell_(shell)
    , program_(std::move(program))
    , cancelRunning_(std::move(cancelRunning))
{}

MemoryPurge::~MemoryPurge()
{
    if (isRunning() && cancelRunning_) {
        cancelRunning_();
    }
    if (thread_.joinable()) {
        thread_.join();
    }
}

bool MemoryPurge::start()
{
    std::lock_guard lock(mutex_);
    if (running_) {
        return false;
    }
    // The previous run has ended; its thread only has to be collected.
    if (thread_.joinable()) {
        // Joining with the mutex held cannot deadlock: the old thread cleared running_ as its last
        // use of it.
        thread_.join();
    }
    running_ = true;
    thread_ = std::thread([this] {
        shell_.runAsAdministrator(program_, {});
        std::lock_guard done(mutex_);
        running_ = false;
    });
    return true;
}

bool MemoryPurge::isRunning() const
{
    std::lock_guard lock(mutex_);
    return running_;
}
