#pragma once

// "Purge RAM": runs the fixed memory-purge program with administrator rights,
// with no arguments, off the GUI thread and one run at a time. Its outcome
// (done, prompt dismissed, refused, failed) is dropped: later samples show
// what it freed.
//
// Each run has a thread of its own, never a pool that quitting waits on: the
// purge's destructor ends a prompt still open (through `cancelRunning`) and
// then joins the thread.

#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

namespace platform {
class AdminShell;
}

class MemoryPurge {
public:
    // The shell must outlive the purge. `cancelRunning` ends the shell's
    // prompt or program that still runs (PkexecAdminShell::cancelAll).
    MemoryPurge(platform::AdminShell& shell, std::filesystem::path program, std::function<void()> cancelRunning = {});
    ~MemoryPurge();

    MemoryPurge(const MemoryPurge&) = delete;
    MemoryPurge& operator=(const MemoryPurge&) = delete;

    // Starts a run unless one is still going; whether it started.
    bool start();
    bool isRunning() const;

private:
    platform::AdminShell& shell_;
    const std::filesystem::path program_;
    const std::function<void()> cancelRunning_;
    mutable std::mutex mutex_;
    bool running_ = false;
    std::thread thread_;
};
