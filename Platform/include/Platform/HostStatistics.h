#pragma once

// Per-processor tick counters, virtual-memory statistics, page size and load
// averages of the host.

#include <cstdint>
#include <optional>
#include <vector>

namespace platform {

// Ticks spent by one processor since boot, in the order the host reports
// them. The counters are 32 bits wide and wrap.
struct ProcessorTicks {
    std::uint32_t user = 0;
    std::uint32_t system = 0;
    std::uint32_t idle = 0;
    std::uint32_t nice = 0;
};

// 64-bit virtual-memory statistics, in pages.
struct VmStatistics64 {
    std::uint64_t freeCount = 0;
    std::uint64_t activeCount = 0;
    std::uint64_t inactiveCount = 0;
    std::uint64_t wireCount = 0;
    std::uint64_t speculativeCount = 0;
    std::uint64_t compressorPageCount = 0;
};

class HostStatistics {
public:
    virtual ~HostStatistics() = default;

    // The tick counters of every processor; nothing when the host cannot say.
    virtual std::optional<std::vector<ProcessorTicks>> processorLoadInfo() = 0;
    virtual std::optional<VmStatistics64> vmStatistics64() = 0;
    // Bytes per page; nothing when the call fails.
    virtual std::optional<std::uint64_t> pageSize() = 0;
    // Fills up to `count` load averages (1, 5, 15 minutes) and returns how
    // many were filled, or -1.
    virtual int loadAverages(double* averages, int count) = 0;
};

}  // namespace platform
