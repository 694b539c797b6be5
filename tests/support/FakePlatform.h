#pragma once

// Fakes of the platform facilities for the layers above them: each holds
// plain values that a test sets. Every fake is safe to use from several
// threads (a sampler's queue and the test's thread).

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Platform/HostStatistics.h"
#include "Platform/IoRegistry.h"
#include "Platform/MachineClock.h"
#include "Base/Plist.h"
#include "Platform/PowerSources.h"
#include "Platform/ProcessInfo.h"
#include "linux/SmcEndpoint.h"
#include "Platform/Sysctl.h"

// sysctl values by name, held as raw bytes (texts with their NUL).
class FakeSysctl final : public platform::Sysctl {
public:
    void setString(const std::string& name, const std::string& value)
    {
        std::lock_guard lock(mutex_);
        values_[name] = std::vector<char>(value.begin(), value.end());
        values_[name].push_back('\0');
    }
    template <typename T> void setValue(const std::string& name, const T& value)
    {
        std::vector<char> bytes(sizeof(T));
        std::memcpy(bytes.data(), &value, sizeof(T));
        std::lock_guard lock(mutex_);
        values_[name] = std::move(bytes);
    }
    void remove(const std::string& name)
    {
        std::lock_guard lock(mutex_);
        values_.erase(name);
    }

    int byName(std::string_view name, void* output, std::size_t* size) override
    {
        std::lock_guard lock(mutex_);
        auto found = values_.find(std::string(name));
        if (found == values_.end()) {
            return -1;
        }
        return platform::sysctlAnswer(found->second.data(), found->second.size(), output, size);
    }

private:
    std::mutex mutex_;
    std::map<std::string, std::vector<char>> values_;
};

class FakeProcessInfo final : public platform::ProcessInfo {
public:
    int processorCount = 8;
    std::uint64_t memoryBytes = 16ULL << 30;
    std::string versionString = "Version 15.1 (Build 24B83)";
    std::optional<std::string> hostName = std::string("Test Mac");
    platform::ThermalState thermal = platform::ThermalState::nominal;
    int pid = 4242;
    bool samplerCountsEngines = true;

    int activeProcessorCount() override { return processorCount; }
    std::uint64_t physicalMemory() override { return memoryBytes; }
    std::string operatingSystemVersionString() override { return versionString; }
    std::optional<std::string> localizedHostName() override { return hostName; }
    platform::ThermalState thermalState() override { return thermal; }
    int processIdentifier() override { return pid; }
    bool samplerCountsEngineWork() override { return samplerCountsEngines; }
};

// Tick counters, VM statistics, page size and load averages as set.
class FakeHostStatistics final : public platform::HostStatistics {
public:
    void setTicks(std::optional<std::vector<platform::ProcessorTicks>> ticks)
    {
        std::lock_guard lock(mutex_);
        ticks_ = std::move(ticks);
    }
    // Adds to every processor's counters: `busy` ticks of user time and
    // `idle` ticks of idle time.
    void addTicks(std::uint32_t busy, std::uint32_t idle)
    {
        std::lock_guard lock(mutex_);
        if (ticks_) {
            for (auto& cpu : *ticks_) {
                cpu.user += busy;
                cpu.idle += idle;
            }
        }
    }
    void setVm(std::optional<platform::VmStatistics64> vm)
    {
        std::lock_guard lock(mutex_);
        vm_ = vm;
    }
    void setPageSize(std::optional<std::uint64_t> size)
    {
        std::lock_guard lock(mutex_);
        pageSize_ = size;
    }
    // The averages returned; fewer than asked for makes the call report fewer.
    void setLoadAverages(std::vector<double> averages)
    {
        std::lock_guard lock(mutex_);
        loads_ = std::move(averages);
    }
    // From now on every read first adds `busy` and `idle` ticks to every
    // processor, as a machine under a steady load would show.
    void setSteadyLoad(std::uint32_t busy, std::uint32_t idle)
    {
        std::lock_guard lock(mutex_);
        steadyBusy_ = busy;
        steadyIdle_ = idle;
    }
    int tickReads() const { return tickReads_.load(); }

    std::optional<std::vector<platform::ProcessorTicks>> processorLoadInfo() override
    {
        ++tickReads_;
        std::lock_guard lock(mutex_);
        if (ticks_) {
            for (auto& cpu : *ticks_) {
                cpu.user += steadyBusy_;
                cpu.idle += steadyIdle_;
            }
        }
        return ticks_;
    }
    std::optional<platform::VmStatistics64> vmStatistics64() override
    {
        std::lock_guard lock(mutex_);
        return vm_;
    }
    std::optional<std::uint64_t> pageSize() override
    {
        std::lock_guard lock(mutex_);
        return pageSize_;
    }
    int loadAverages(double* averages, int count) override
    {
        std::lock_guard lock(mutex_);
        if (averages == nullptr || count <= 0 || loads_.empty()) {
            return -1;
        }
        int filled = 0;
        for (; filled < count && filled < static_cast<int>(loads_.size()); ++filled) {
            averages[filled] = loads_[static_cast<std::size_t>(filled)];
        }
        return filled;
    }

private:
    std::mutex mutex_;
    std::optional<std::vector<platform::ProcessorTicks>> ticks_ = std::vector<platform::ProcessorTicks>(8);
    std::optional<platform::VmStatistics64> vm_ = platform::VmStatistics64{};
    std::optional<std::uint64_t> pageSize_ = 16384;
    std::vector<double> loads_ = {1.0, 1.0, 1.0};
    std::uint32_t steadyBusy_ = 0;
    std::uint32_t steadyIdle_ = 0;
    std::atomic<int> tickReads_{0};
};

// A machine clock that moves only when the test says.
class FakeMachineClock final : public platform::MachineClock {
public:
    explicit FakeMachineClock(std::chrono::nanoseconds start = std::chrono::hours(1))
        : now_(start.count())
    {}
    std::chrono::nanoseconds now() const override { return std::chrono::nanoseconds(now_.load()); }
    void advance(std::chrono::nanoseconds duration) { now_ += duration.count(); }
    void set(std::chrono::nanoseconds time) { now_ = time.count(); }

private:
    std::atomic<std::int64_t> now_;
};
