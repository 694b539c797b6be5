/*
 * Reads cpufreq files below root_ afresh on each call; the paths joined to it are relative, since
 * an absolute one would replace root_.
 */
#include "linux/LinuxCpuFrequency.h"

#include <string>
#include <system_error>

#include "linux/TextFile.h"

namespace platform {

LinuxCpuFrequency::LinuxCpuFrequency(std::filesystem::path root)
    : root_(std::move(root))
{}

bool LinuxCpuFrequency::available() const
{
    std::error_code error;
    return std::filesystem::is_directory(root_ / "sys/devices/system/cpu/cpu0/cpufreq", error);
}

std::optional<double> LinuxCpuFrequency::currentMHz(int cpu) const
{
    if (cpu < 0) {
        return std::nullopt;
    }
    const auto kHz = textfile::readUnsigned(root_ / "sys/devices/system/cpu" / ("cpu" + std::to_string(cpu)) /
                                            "cpufreq/scaling_cur_freq");
    // Zero counts as no reading; otherwise kHz become MHz, so 2400000 gives 2400.0.
    if (!kHz || *kHz == 0) {
        return std::nullopt;
    }
    return static_cast<double>(*kHz) / 1000.0;
}

}  // namespace platform
