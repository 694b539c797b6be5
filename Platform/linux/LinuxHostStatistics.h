#pragma once

// Host statistics read from a Linux /proc tree.
//
// Tick counters: one "cpuN" line of /proc/stat per online processor, in file
// order; user = user (guest time included), nice = nice, system = system +
// irq + softirq, idle = idle + iowait (steal time is left out). The counters
// are cut to 32 bits and wrap, as the interface promises.
//
// Virtual-memory statistics from /proc/meminfo, in pages, laid out so that
// used (active + inactive + wired + compressor) is MemTotal − MemAvailable and
// free + speculative is MemAvailable:
//   free = MemFree; speculative = MemAvailable − MemFree (the reclaimable cache);
//   wired = SUnreclaim + KernelStack + PageTables + Unevictable;
//   compressor = Zswap; active = Active(anon); inactive = the rest of used.
// Each is capped at what is left of used, in that order.
//
// Load averages from /proc/loadavg; page size from the system.

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "Platform/HostStatistics.h"

namespace platform {

// The tick counters of one processor with its number ("cpu3" is 3).
struct NumberedProcessorTicks {
    int cpu = 0;
    ProcessorTicks ticks;
};

// The per-processor lines of a /proc/stat text, in order; the aggregate "cpu"
// line and malformed lines are skipped.
std::vector<NumberedProcessorTicks> parseProcStat(std::string_view text);

class LinuxHostStatistics final : public HostStatistics {
public:
    // `root` holds proc/; the machine itself is "/".
    explicit LinuxHostStatistics(std::filesystem::path root = "/");

    std::optional<std::vector<ProcessorTicks>> processorLoadInfo() override;
    std::optional<VmStatistics64> vmStatistics64() override;
    std::optional<std::uint64_t> pageSize() override;
    int loadAverages(double* averages, int count) override;

    // The tick counters with their processor numbers; nothing when /proc/stat
    // cannot be read or lists no processor.
    std::optional<std::vector<NumberedProcessorTicks>> numberedProcessorTicks();

private:
    std::filesystem::path root_;
};

}  // namespace platform
