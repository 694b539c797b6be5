#include "engines/EngineThreads.h"

#include <pthread.h>
#include <unistd.h>

#include <system_error>
#include <utility>
#include <vector>

EngineThreads::~EngineThreads()
{
    shutdown();
}

namespace {

// exit() ends the calling thread's thread_local objects before it runs any
// exit handler or destroys any static. This guard, made on the process's main
// thread, stops and joins every engine thread there, so that no engine thread
// (a model being read, a kernel being compiled by the OpenCL implementation)
// still runs while statics it uses, ours or a library's, are destroyed.
// Exit-time destructors alone cannot promise that: a library loaded or a
// static first used after the registry was made is destroyed before it.
struct JoinEngineThreadsAtExit {
    ~JoinEngineThreadsAtExit() { EngineThreads::shared().shutdown(); }
};

void joinAtExitOfTheMainThread()
{
    if (::gettid() == ::getpid()) {
        static thread_local JoinEngineThreadsAtExit guard;
        static_cast<void>(&guard);
    }
}

}  // namespace

EngineThreads& EngineThreads::shared()
{
    static EngineThreads threads;
    joinAtExitOfTheMainThread();
    return threads;
}

bool EngineThreads::start(const char* name, platform::ThreadClass threadClass, std::function<void()> body,
                          std::function<void()> stop)
{
    std::lock_guard lock(mutex_);
    if (shutDown_) {
        return false;
    }
    auto entry = running_.insert(running_.end(), Entry{std::thread(), std::move(stop)});
    const Entry* self = &*entry;
    try {
        // The new thread cannot finish before this assignment: finish() takes
        // the lock held here.
        entry->thread = std::thread([this, self, name, threadClass, body = std::move(body)]() mutable {
            // Named only once in its class: whoever finds the thread by its
            // name finds it scheduled as it is meant to be.
            platform::setCurrentThreadClass(threadClass);
            pthread_setname_np(pthread_self(), name);
            body();
            // What the body holds (an engine, a model) goes before the thread
            // counts as ended.
            body = nullptr;
            finish(self);
        });
    } catch (const std::system_error&) {
        running_.erase(entry);
        return false;
    }
    return true;
}

void EngineThreads::finish(const Entry* entry)
{
    std::thread previous;
    {
        std::lock_guard lock(mutex_);
        lastEndTime_ = std::chrono::steady_clock::now();
        for (auto it = running_.begin(); it != running_.end(); ++it) {
            if (&*it == entry) {
                previous = std::exchange(lastEnded_, std::move(it->thread));
                running_.erase(it);
                break;
            }
        }
        ended_.notify_all();
    }
    // The previous thread has left its body and holds no lock: it ends at once.
    if (previous.joinable()) {
        previous.join();
    }
}

std::size_t EngineThreads::runningCount() const
{
    std::lock_guard lock(mutex_);
    return running_.size();
}

std::chrono::steady_clock::time_point EngineThreads::lastEndTime() const
{
    std::lock_guard lock(mutex_);
    return lastEndTime_;
}

bool EngineThreads::waitUntilRunningAtMost(std::size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(mutex_);
    return ended_.wait_for(lock, timeout, [&] { return running_.size() <= count; });
}

void EngineThreads::shutdown()
{
    std::vector<std::function<void()>> stops;
    {
        std::lock_guard lock(mutex_);
        shutDown_ = true;
        for (const Entry& entry : running_) {
            stops.push_back(entry.stop);
        }
    }
    // Outside the lock: a stop action takes its owner's lock.
    for (const auto& stop : stops) {
        if (stop) {
            stop();
        }
    }
    std::thread last;
    {
        std::unique_lock lock(mutex_);
        ended_.wait(lock, [this] { return running_.empty(); });
        last = std::move(lastEnded_);
    }
    // Each ended thread joined the one before it before it could end, so
    // joining the last one joins them all.
    if (last.joinable()) {
        last.join();
    }
}
