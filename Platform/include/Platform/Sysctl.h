#pragma once

// System values by name ("hw.model", "machdep.cpu.brand_string",
// "hw.optional.arm64", "vm.swapusage", "kern.memorystatus_vm_pressure_level").

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

class Sysctl {
public:
    virtual ~Sysctl() = default;

    // Reads the value of `name`. With a null `output`, sets `*size` to the
    // value's size in bytes. Otherwise copies at most `*size` bytes into
    // `output` and sets `*size` to the bytes copied. Returns 0 on success and
    // -1 when the name is unknown or the buffer too small.
    virtual int byName(std::string_view name, void* output, std::size_t* size) = 0;
};

// The swap figures of "vm.swapusage", in bytes.
struct SwapUsage {
    std::uint64_t total = 0;
    std::uint64_t available = 0;
    std::uint64_t used = 0;
    std::uint32_t pageSize = 0;
    bool encrypted = false;
};

// Answers a by-name read from a value's bytes, as Sysctl::byName promises:
// the size with a null output, else a copy when the buffer is large enough.
int sysctlAnswer(const void* value, std::size_t valueSize, void* output, std::size_t* size);

// A text value: its size is asked first, then it is read into a zero-filled
// buffer of that size and taken up to the first NUL byte. Nothing when either
// step fails or the size is 0. The bytes are returned as they are (UTF-8).
std::optional<std::string> sysctlString(Sysctl& sysctl, std::string_view name);
// A 32-bit integer value; nothing when it cannot be read.
std::optional<std::int32_t> sysctlInt32(Sysctl& sysctl, std::string_view name);
// "vm.swapusage"; nothing when it cannot be read.
std::optional<SwapUsage> sysctlSwapUsage(Sysctl& sysctl);

}  // namespace platform
