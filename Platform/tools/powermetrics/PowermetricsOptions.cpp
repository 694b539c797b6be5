#include "PowermetricsOptions.h"

#include <algorithm>
#include <charconv>

namespace powermetrics {
namespace {

std::optional<std::uint64_t> parseCount(const std::string& text, std::uint64_t minimum, std::uint64_t maximum)
{
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size() || value < minimum || value > maximum) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

const char* const kUsage =
    "Usage: powermetrics [-i <sample interval ms>] [-n <sample count>] [-f plist]\n"
    "                    [--samplers <cpu_power,gpu_power,thermal>]\n";

std::optional<Options> parseOptions(const std::vector<std::string>& arguments)
{
    Options options;
    for (std::size_t i = 0; i < arguments.size(); i += 2) {
        const std::string& option = arguments[i];
        if (i + 1 >= arguments.size()) {
            return std::nullopt;
        }
        const std::string& value = arguments[i + 1];
        if (option == "-i") {
            const auto interval = parseCount(value, 1, 3'600'000);
            if (!interval) {
                return std::nullopt;
            }
            options.intervalMs = static_cast<std::uint32_t>(*interval);
        } else if (option == "-n") {
            const auto count = parseCount(value, 0, 1'000'000'000);
            if (!count) {
                return std::nullopt;
            }
            options.count = *count;
        } else if (option == "-f") {
            if (value != "plist") {
                return std::nullopt;
            }
        } else if (option == "--samplers") {
            options.cpuPower = options.gpuPower = options.thermal = false;
            std::size_t start = 0;
            for (;;) {
                const auto comma = value.find(',', start);
                const std::string name =
                    value.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
                if (name == "cpu_power") {
                    options.cpuPower = true;
                } else if (name == "gpu_power") {
                    options.gpuPower = true;
                } else if (name == "thermal") {
                    options.thermal = true;
                } else {
                    return std::nullopt;
                }
                if (comma == std::string::npos) {
                    break;
                }
                start = comma + 1;
            }
        } else {
            return std::nullopt;
        }
    }
    return options;
}

}  // namespace powermetrics
