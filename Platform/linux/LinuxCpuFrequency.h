#pragma once

// The host's current processor frequencies from cpufreq
// (/sys/devices/system/cpu/cpuN/cpufreq/scaling_cur_freq, kHz).

#include <filesystem>
#include <optional>

namespace platform {

class LinuxCpuFrequency {
public:
    // `root` holds sys/; the machine itself is "/".
    explicit LinuxCpuFrequency(std::filesystem::path root = "/");

    // Whether the host reports frequencies at all (cpufreq of processor 0).
    bool available() const;
    // The current frequency of processor `cpu` in MHz, or nothing.
    std::optional<double> currentMHz(int cpu) const;

private:
    std::filesystem::path root_;
};

}  // namespace platform
