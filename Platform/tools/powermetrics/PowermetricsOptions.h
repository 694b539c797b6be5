#pragma once

// Command line of the powermetrics stand-in:
//   -i <ms>          sample interval, 1 to 3 600 000 (default 5000)
//   -n <count>       number of samples; 0 or absent: until stopped
//   -f plist         output format; plist is the only one (and the default)
//   --samplers <l>   comma-separated, from cpu_power, gpu_power, thermal
//                    (default: all three)
// Each option takes its value as the next argument. Anything else is refused.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace powermetrics {

struct Options {
    std::uint32_t intervalMs = 5000;
    std::uint64_t count = 0;  // 0: until stopped
    bool cpuPower = true;
    bool gpuPower = true;
    bool thermal = true;
};

// Nothing when the arguments are not understood.
std::optional<Options> parseOptions(const std::vector<std::string>& arguments);

extern const char* const kUsage;

}  // namespace powermetrics
