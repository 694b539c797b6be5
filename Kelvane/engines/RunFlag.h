#pragma once

// The running flag of a load generator: set when it starts, cleared by its
// stop from any thread, read by each of its workers before every step. A
// mutex guards it (the CPU workers' whole load is reading it).

#include <mutex>

class RunFlag {
public:
    // Sets the flag; false when it was set already.
    bool set()
    {
        std::lock_guard lock(mutex_);
        const bool wasSet = set_;
        set_ = true;
        return !wasSet;
    }
    void clear()
    {
        std::lock_guard lock(mutex_);
        set_ = false;
    }
    bool isSet() const
    {
        std::lock_guard lock(mutex_);
        return set_;
    }

private:
    mutable std::mutex mutex_;
    bool set_ = false;
};
