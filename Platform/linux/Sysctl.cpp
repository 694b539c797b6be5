/*
 * Serves and reads named system values through the two-call sysctl convention, where a null output
 * asks only for the size and a second call fills the buffer. sysctlAnswer is the answering side
 * and copies a value out under those rules. The readers go through Sysctl::byName and turn a
 * failed call into an empty optional. Those with a fixed type skip the size query and instead
 * require the answer to have exactly their size.
 */
#include "Platform/Sysctl.h"

#include <cstring>
#include <vector>

namespace platform {

int sysctlAnswer(const void* value, std::size_t valueSize, void* output, std::size_t* size)
{
    if (size == nullptr) {
        return -1;
    }
    if (output == nullptr) {
        *size = valueSize;
        return 0;
    }
    // A short buffer is refused before any copy: with *size 4 and an 8-byte value, the output
    // stays untouched and *size remains 4.
    if (*size < valueSize) {
        return -1;
    }
    std::memcpy(output, value, valueSize);
    *size = valueSize;
    return 0;
}

std::optional<std::string> sysctlString(Sysctl& sysctl, std::string_view name)
{
    std::size_t size = 0;
    if (sysctl.byName(name, nullptr, &size) != 0 || size == 0) {
        return std::nullopt;
    }
    std::vector<char> buffer(size, '\0');
    if (sysctl.byName(name, buffer.data(), &size) != 0) {
        return std::nullopt;
    }
    // The second call may report another size than the first, so the length is capped at the
    // buffer before the search for the terminating NUL.
    const auto length = std::min(size, buffer.size());
    const auto* end = static_cast<const char*>(std::memchr(buffer.data(), '\0', length));
    return std::string(buffer.data(), end != nullptr ? static_cast<std::size_t>(end - buffer.data()) : length);
}

std::optional<std::int32_t> sysctlInt32(Sysctl& sysctl, std::string_view name)
{
    std::int32_t value = 0;
    std::size_t size = sizeof value;
    if (sysctl.byName(name, &value, &size) != 0 || size != sizeof value) {
        return std::nullopt;
    }
    return value;
}

std::optional<SwapUsage> sysctlSwapUsage(Sysctl& sysctl)
{
    SwapUsage usage;
    std::size_t size = sizeof usage;
    if (sysctl.byName("vm.swapusage", &usage, &size) != 0 || size != sizeof usage) {
        return std::nullopt;
    }
    return usage;
}

}  // namespace platform
