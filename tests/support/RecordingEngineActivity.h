#pragma once

// Records every busy fraction the load engines publish, from any
// thread, and lets a test wait for a value to arrive.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

#include "Platform/EngineActivity.h"

class RecordingEngineActivity final : public platform::EngineActivity {
public:
    using Values = std::vector<double>;

    void setGpuBusyFraction(double fraction) override { record(gpu_, fraction); }
    void setNeuralEngineBusyFraction(double fraction) override { record(neuralEngine_, fraction); }

    Values gpuFractions() const
    {
        std::lock_guard lock(mutex_);
        return gpu_;
    }
    Values neuralEngineFractions() const
    {
        std::lock_guard lock(mutex_);
        return neuralEngine_;
    }

    // Waits until the GPU (or Neural Engine) values satisfy the predicate;
    // false when the time ran out first.
    bool waitForGpu(const std::function<bool(const Values&)>& predicate, std::chrono::milliseconds timeout) const
    {
        return waitFor(gpu_, predicate, timeout);
    }
    bool waitForNeuralEngine(const std::function<bool(const Values&)>& predicate,
                             std::chrono::milliseconds timeout) const
    {
        return waitFor(neuralEngine_, predicate, timeout);
    }

    // A predicate: at least count values above the limit.
    static std::function<bool(const Values&)> atLeast(std::size_t count, double limit)
    {
        return [count, limit](const Values& values) {
            std::size_t above = 0;
            for (double value : values) {
                above += value > limit ? 1 : 0;
            }
            return above >= count;
        };
    }

private:
    void record(Values& values, double fraction)
    {
        {
            std::lock_guard lock(mutex_);
            values.push_back(fraction);
        }
        changed_.notify_all();
    }

    bool waitFor(const Values& values, const std::function<bool(const Values&)>& predicate,
                 std::chrono::milliseconds timeout) const
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return predicate(values); });
    }

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    Values gpu_;
    Values neuralEngine_;
};
