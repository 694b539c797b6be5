#pragma once

// Host statistics a test sets: tick counters, VM statistics, page size and
// load averages; an absent value makes its call fail.

#include <algorithm>
#include <optional>
#include <vector>

#include "Platform/HostStatistics.h"

class FakeHostStatistics final : public platform::HostStatistics {
public:
    std::optional<std::vector<platform::ProcessorTicks>> ticks;
    std::optional<platform::VmStatistics64> vm;
    std::optional<std::uint64_t> pageSizeBytes = 16384;
    std::vector<double> loads = {1.5, 1.25, 1.0};  // as many as the host fills

    std::optional<std::vector<platform::ProcessorTicks>> processorLoadInfo() override { return ticks; }
    std::optional<platform::VmStatistics64> vmStatistics64() override { return vm; }
    std::optional<std::uint64_t> pageSize() override { return pageSizeBytes; }
    int loadAverages(double* averages, int count) override
    {
        const int filled = std::min(count, static_cast<int>(loads.size()));
        std::copy_n(loads.begin(), filled, averages);
        return filled;
    }
};
