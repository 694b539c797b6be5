#pragma once

// One spinning CPU load worker: a thread that does nothing but re-read the
// worker's running flag, so it keeps one core busy until the flag is cleared
// or the worker is released. Made with make().

#include <atomic>
#include <memory>

#include "engines/RunFlag.h"

class CPUStressWorker : public std::enable_shared_from_this<CPUStressWorker> {
    struct Token {
        explicit Token() = default;
    };

public:
    explicit CPUStressWorker(Token) {}
    static std::shared_ptr<CPUStressWorker> make();

    // Sets the flag and starts the load loop, which holds the worker weakly.
    // Only the first call starts a loop. True when this call started it;
    // false when the loop was started before or the system refused a thread
    // (the flag is then left cleared).
    bool start();
    // Clears the flag; the loop ends at its next check. Returns at once.
    void stop();
    bool shouldRun() const;

private:
    static void loop(const std::weak_ptr<CPUStressWorker>& weak);

    RunFlag running_;
    std::atomic<bool> started_ = false;
};
