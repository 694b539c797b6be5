/*
 * Turns the argument list into an Options value or refuses it whole. parseOptions walks the
 * arguments in pairs, and parseOption checks each value and writes it into the same Options
 * object. Options that are not given keep their defaults, and when one is repeated the last one
 * wins.
 */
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
    // A number too large for 64 bits is reported by from_chars as an error, so it is refused, not
    // wrapped.
    if (error != std::errc{} || end != text.data() + text.size() || value < minimum || value > maximum) {
        return std::nullopt;
    }
    return value;
}

// Turns on the samplers of a comma-separated list, and only those; false
// for a name it does not know.
bool parseSamplers(const std::string& list, Options& options)
{
    options.cpuPower = options.gpuPower = options.thermal = false;
    std::size_t start = 0;
    for (;;) {
        const auto comma = list.find(',', start);
        // An empty list, a doubled comma or a trailing one yields an empty name, which is refused
        // below. After a trailing comma `start` equals the length, which substr allows.
        const std::string name = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (name == "cpu_power") {
            options.cpuPower = true;
        } else if (name == "gpu_power") {
            options.gpuPower = true;
        } else if (name == "thermal") {
            options.thermal = true;
        } else {
            return false;
        }
        if (comma == std::string::npos) {
            return true;
        }
        start = comma + 1;
    }
}

// Takes one option and its value; false when either is wrong.
bool parseOption(const std::string& option, const std::string& value, Options& options)
{
    if (option == "-i") {
        const auto interval = parseCount(value, 1, 3'600'000);
        if (interval) {
            // The upper bound of 3,600,000 fits in 32 bits, so the cast loses nothing.
            options.intervalMs = static_cast<std::uint32_t>(*interval);
        }
        return interval.has_value();
    }
    if (option == "-n") {
        const auto count = parseCount(value, 0, 1'000'000'000);
        if (count) {
            options.count = *count;
        }
        return count.has_value();
    }
    if (option == "-f") {
        return value == "plist";
    }
    if (option == "--samplers") {
        return parseSamplers(value, options);
    }
    return false;
}

}  // namespace

const char* const kUsage =
    "Usage: powermetrics [-i <sample interval ms>] [-n <sample count>] [-f plist]\n"
    "                    [--samplers <cpu_power,gpu_power,thermal>]\n";

std::optional<Options> parseOptions(const std::vector<std::string>& arguments)
{
    Options options;
    for (std::size_t i = 0; i < arguments.size(); i += 2) {
        // With an odd number of arguments the last option has no value, and the whole line is
        // refused.
        if (i + 1 >= arguments.size() || !parseOption(arguments[i], arguments[i + 1], options)) {
            return std::nullopt;
        }
    }
    return options;
}

}  // namespace powermetrics
