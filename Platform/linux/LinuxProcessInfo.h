#pragma once

// Process information on Linux.
//
// activeProcessorCount   the processors this process may run on (affinity)
// physicalMemory         MemTotal of /proc/meminfo
// version string         "Version " + VERSION_ID of os-release (else VERSION,
//                        else NAME, else "Linux") + " (Build " + the kernel
//                        release + ")", e.g. "Version 12 (Build 6.1.0-28-amd64)"
// localizedHostName      PRETTY_HOSTNAME of /etc/machine-info, else the kernel's
//                        host name
// thermalState           from the function given (the machine model)
// samplerCountsEngineWork
//                        whether this process runs the installed application
//                        executable (a build setting), the only one whose
//                        engine threads the powermetrics tool counts: as the
//                        kernel names it (/proc/self/exe), exactly that path,
//                        the tool's own rule (Base/ProcessExecutable.h)

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/ProcessInfo.h"

namespace platform {

// The value of one key of an os-release or machine-info text (shell-style
// KEY=value lines, values optionally quoted); nothing when absent.
std::optional<std::string> shellAssignment(std::string_view text, std::string_view key);

class LinuxProcessInfo final : public ProcessInfo {
public:
    // `root` holds proc/ and etc/; the machine itself is "/". Without a
    // thermal-state function the state reads nominal. `countedExecutable`
    // is the executable whose engine work the sampler counts.
    explicit LinuxProcessInfo(std::filesystem::path root = "/", std::function<ThermalState()> thermalState = {},
                              std::filesystem::path countedExecutable = installedApplicationExecutable());

    // The installed application's executable (a build setting).
    static std::filesystem::path installedApplicationExecutable();

    int activeProcessorCount() override;
    std::uint64_t physicalMemory() override;
    std::string operatingSystemVersionString() override;
    std::optional<std::string> localizedHostName() override;
    ThermalState thermalState() override;
    int processIdentifier() override;
    bool samplerCountsEngineWork() override;

private:
    std::filesystem::path root_;
    std::function<ThermalState()> thermalState_;
    std::filesystem::path countedExecutable_;
};

}  // namespace platform
