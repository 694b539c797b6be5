#pragma once

// The controller side of the SMC key protocol: a table of keys answering the
// 80-byte parameter records that a user client of the "AppleSMC" service
// exchanges through struct method 2 (connection type 0).
//
// Record layout (native little-endian): key code at 0 (4 bytes), version block
// at 4 (6), power-limit block at 12 (16), key info at 28 (data size, 4 bytes),
// 32 (data type, 4), 36 (attributes, 1), result at 40, status at 41, command
// at 42, index at 44 (4), data bytes at 48 (32).
//
// Commands: 9 reads a key's info (size, type, attributes), 5 reads its bytes
// (the size given must be the key's), 8 names the key at an index. The table
// always holds "#KEY" (type "ui32", big-endian), the number of keys, itself
// included. Keys are listed in the order of their codes, as the controller
// does. An unknown key or index answers with result byte 0x84 and empty
// fields; the call itself succeeds. Malformed calls (wrong selector, sizes or
// command) fail with kIoReturnBadArgument.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/IoRegistry.h"

namespace platform {

constexpr std::uint32_t kSmcUserClientType = 0;
constexpr std::uint32_t kSmcStructSelector = 2;
constexpr std::size_t kSmcRecordSize = 80;

constexpr std::uint8_t kSmcCommandReadBytes = 5;
constexpr std::uint8_t kSmcCommandKeyAtIndex = 8;
constexpr std::uint8_t kSmcCommandReadKeyInfo = 9;

constexpr std::uint8_t kSmcResultSuccess = 0x00;
constexpr std::uint8_t kSmcResultKeyNotFound = 0x84;
constexpr std::uint8_t kSmcResultBadArgument = 0x89;

// Record field offsets.
namespace smc_record {
constexpr std::size_t key = 0;
constexpr std::size_t dataSize = 28;
constexpr std::size_t dataType = 32;
constexpr std::size_t dataAttributes = 36;
constexpr std::size_t result = 40;
constexpr std::size_t status = 41;
constexpr std::size_t command = 42;
constexpr std::size_t index = 44;
constexpr std::size_t bytes = 48;
constexpr std::size_t bytesLength = 32;
}  // namespace smc_record

// "TCMz" → 0x54434D7A; texts shorter than four bytes give 0.
std::uint32_t smcCode(std::string_view name);
std::string smcName(std::uint32_t code);

using SmcBytes = std::array<std::uint8_t, smc_record::bytesLength>;

struct SmcKey {
    std::uint32_t code = 0;
    std::uint32_t type = 0;
    std::uint32_t size = 0;  // 1 to 32
    // Fills the key's data bytes (the first `size` are sent).
    std::function<void(SmcBytes&)> read;

    // A "flt " key (little-endian float) whose value is asked at each read.
    static SmcKey floating(std::string_view name, std::function<float()> value);
    // A key of any type with fixed bytes.
    static SmcKey fixed(std::string_view name, std::string_view type, std::vector<std::uint8_t> bytes);
};

class SmcEndpoint {
public:
    // Keys with a code of 0, a size outside 1..32 or a code already listed
    // are dropped; "#KEY" is added.
    explicit SmcEndpoint(std::vector<SmcKey> keys);

    // One struct-method call, shaped like the registry's.
    IoReturn call(std::uint32_t selector, const void* input, std::size_t inputSize, void* output,
                  std::size_t* outputSize) const;

    std::size_t keyCount() const { return keys_.size(); }
    std::vector<std::string> keyNames() const;

private:
    const SmcKey* find(std::uint32_t code) const;

    std::vector<SmcKey> keys_;
};

}  // namespace platform
