#pragma once

// sysctl values on Linux.
//
// Fixed values (the machine's identity: "machdep.cpu.brand_string",
// "hw.model", "hw.optional.arm64", ...) are given by the owner. Two names are
// read live:
//   "vm.swapusage"  a SwapUsage record from SwapTotal and SwapFree of
//                   /proc/meminfo (bytes), page size from the system
//   "kern.memorystatus_vm_pressure_level"  a 32-bit level from the memory
//                   pressure stall figures of /proc/pressure/memory:
//                   4 (critical) when "full" avg10 ≥ 10 %, 2 (warning) when
//                   "some" avg10 ≥ 10 %, else 1 (normal); 1 without the file
// Any other name is unknown.

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Sysctl.h"

namespace platform {

class LinuxSysctl final : public Sysctl {
public:
    // `root` holds proc/; the machine itself is "/".
    explicit LinuxSysctl(std::filesystem::path root = "/");

    // Fixed values; texts are stored with their ending NUL.
    void setString(std::string name, std::string_view value);
    void setInt32(std::string name, std::int32_t value);

    int byName(std::string_view name, void* output, std::size_t* size) override;

private:
    std::vector<char> liveValue(std::string_view name, bool* known) const;

    std::filesystem::path root_;
    std::map<std::string, std::vector<char>, std::less<>> fixed_;
};

}  // namespace platform
