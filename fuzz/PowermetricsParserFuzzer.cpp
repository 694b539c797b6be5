// The powermetrics sample parser on any output of the tool: whatever the
// samples hold, it answers with a snapshot or an error, and the snapshot of
// the last sample alone is the one of a parse of that sample by itself.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "FuzzCheck.h"
#include "Telemox/PowermetricsParser.h"

namespace {

bool same(const std::optional<double>& a, const std::optional<double>& b)
{
    if (a && b && std::isnan(*a)) {
        return std::isnan(*b);
    }
    return a == b;
}

bool same(const telemox::PrivilegedTelemetrySnapshot& a, const telemox::PrivilegedTelemetrySnapshot& b)
{
    return same(a.averageCPUFrequencyGHz, b.averageCPUFrequencyGHz) &&
           same(a.averageGPUFrequencyGHz, b.averageGPUFrequencyGHz) &&
           same(a.averageCPUTemperatureC, b.averageCPUTemperatureC) &&
           same(a.averageGPUTemperatureC, b.averageGPUTemperatureC) && same(a.socTemperatureC, b.socTemperatureC) &&
           same(a.cpuPowerWatts, b.cpuPowerWatts) && same(a.gpuPowerWatts, b.gpuPowerWatts) &&
           a.thermalPressure == b.thermalPressure;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const telemox::PowermetricsParser parser;
    const std::string_view output(reinterpret_cast<const char*>(data), size);
    const auto all = parser.parse(output);  // every sample
    const auto last = parser.parseLast(output);

    // The last sample: the piece after the last NUL that is not empty.
    std::string_view piece = output;
    while (!piece.empty() && piece.back() == '\0') {
        piece.remove_suffix(1);
    }
    if (const auto nul = piece.rfind('\0'); nul != std::string_view::npos) {
        piece.remove_prefix(nul + 1);
    }
    const auto alone = parser.parse(piece);
    FUZZ_CHECK(last.has_value() == alone.has_value());
    if (last) {
        FUZZ_CHECK(same(*last, *alone));
    }
    // One sample alone: both roads agree.
    if (piece.size() == output.size()) {
        FUZZ_CHECK(all.has_value() == last.has_value());
        if (all) {
            FUZZ_CHECK(same(*all, *last));
        }
    }
    return 0;
}
