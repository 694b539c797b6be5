#pragma once

// The one owner of every load-engine thread.
//
// Load workers are plain threads that stop on their own once their owner
// clears its running flag; nobody waits for them on the path that stops them.
// They are still joined, here: a thread that ends joins the thread that ended
// before it, so while the process runs at most one ended thread is left to
// join, and shutdown() stops every thread still running (through the stop
// action it was started with), waits for each to end and joins them all.
//
// The application calls EngineThreads::shared().shutdown() as it terminates,
// on every quit path, before the services the engines publish to are torn
// down. For programs that never call it, exit() does it when called on the
// main thread (once that thread used the shared registry), before any exit
// handler runs or any static is destroyed; the registry's own destructor
// does it again.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include "Platform/ThreadPriority.h"

class EngineThreads {
public:
    EngineThreads() = default;
    ~EngineThreads();  // shutdown()

    EngineThreads(const EngineThreads&) = delete;
    EngineThreads& operator=(const EngineThreads&) = delete;

    // The registry of the process's load engines.
    static EngineThreads& shared();

    // Runs body on a new thread named name (a text that lives for the whole
    // process, 15 characters at most), in the scheduling class given
    // (Platform/ThreadPriority.h), which the thread takes before its name. stop must make body
    // return soon; shutdown() calls it, on its own thread, and it may find its
    // owner already gone. False, and body never runs, when the registry was
    // shut down or the system refused a thread.
    bool start(const char* name, platform::ThreadClass threadClass, std::function<void()> body,
               std::function<void()> stop = {});

    // Threads whose body has not returned yet.
    std::size_t runningCount() const;
    // Waits until no more than count bodies are running; false when the time
    // ran out first.
    bool waitUntilRunningAtMost(std::size_t count, std::chrono::milliseconds timeout) const;
    // When the body that returned last did (the epoch before any did): how
    // soon the threads really ended, whenever a waiter gets to see it.
    std::chrono::steady_clock::time_point lastEndTime() const;

    // A stop action that stops the owner when it still exists.
    template <typename Owner> static std::function<void()> stopping(std::weak_ptr<Owner> owner)
    {
        return [owner = std::move(owner)] {
            if (auto strong = owner.lock()) {
                strong->stop();
            }
        };
    }

    // Refuses later starts, calls every running thread's stop action, waits
    // for every body to return and joins every thread. Safe to call again.
    void shutdown();

private:
    struct Entry {
        std::thread thread;
        std::function<void()> stop;
    };

    void finish(const Entry* entry);

    mutable std::mutex mutex_;
    mutable std::condition_variable ended_;
    std::list<Entry> running_;
    std::thread lastEnded_;  // ended, joined by the next thread that ends or by shutdown()
    std::chrono::steady_clock::time_point lastEndTime_;
    bool shutDown_ = false;
};
