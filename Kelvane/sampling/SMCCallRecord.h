#pragma once

// The parameter record of one call to the SMC user client: 80 bytes, every
// multi-byte field in the machine's native order, the same layout going in
// and coming out. Every byte is a named member, so a value-initialised record
// (`SMCCallRecord record{};`) is all zero bytes, padding included.

#include <cstddef>
#include <cstdint>
#include <type_traits>

struct SMCVersion {
    std::uint8_t major;
    std::uint8_t minor;
    std::uint8_t build;
    std::uint8_t reserved;
    std::uint16_t release;
};

struct SMCPowerLimits {
    std::uint16_t version;
    std::uint16_t length;
    std::uint32_t cpuPLimit;
    std::uint32_t gpuPLimit;
    std::uint32_t memPLimit;
};

struct SMCCallRecord {
    std::uint32_t key;   // four-character key code; the key found by "key at index"
    SMCVersion version;  // never used
    std::uint8_t padding1[2];
    SMCPowerLimits powerLimits;  // never used
    std::uint32_t dataSize;      // out of "read key info", in to "read bytes"
    std::uint32_t dataType;      // four-character type code, out of "read key info"
    std::uint8_t dataAttributes;
    std::uint8_t padding2[3];
    std::uint8_t result;  // the controller's result code; not examined
    std::uint8_t status;
    std::uint8_t command;  // one of SMCCommand
    std::uint8_t padding3;
    std::uint32_t index;     // in to "key at index"
    std::uint8_t bytes[32];  // the key's data bytes, out of "read bytes"
};

// The command byte.
namespace SMCCommand {
constexpr std::uint8_t readBytes = 5;
constexpr std::uint8_t keyAtIndex = 8;
constexpr std::uint8_t readKeyInfo = 9;
}  // namespace SMCCommand

// The struct method of the user client that exchanges the records.
constexpr std::uint32_t kSMCCallSelector = 2;

static_assert(sizeof(SMCVersion) == 6);
static_assert(sizeof(SMCPowerLimits) == 16);
static_assert(sizeof(SMCCallRecord) == 80);
static_assert(std::is_standard_layout_v<SMCCallRecord>);
static_assert(std::is_trivially_copyable_v<SMCCallRecord>);
static_assert(offsetof(SMCCallRecord, key) == 0);
static_assert(offsetof(SMCCallRecord, version) == 4);
static_assert(offsetof(SMCCallRecord, version) + offsetof(SMCVersion, release) == 8);
static_assert(offsetof(SMCCallRecord, padding1) == 10);
static_assert(offsetof(SMCCallRecord, powerLimits) == 12);
static_assert(offsetof(SMCCallRecord, powerLimits) + offsetof(SMCPowerLimits, length) == 14);
static_assert(offsetof(SMCCallRecord, powerLimits) + offsetof(SMCPowerLimits, cpuPLimit) == 16);
static_assert(offsetof(SMCCallRecord, powerLimits) + offsetof(SMCPowerLimits, gpuPLimit) == 20);
static_assert(offsetof(SMCCallRecord, powerLimits) + offsetof(SMCPowerLimits, memPLimit) == 24);
static_assert(offsetof(SMCCallRecord, dataSize) == 28);
static_assert(offsetof(SMCCallRecord, dataType) == 32);
static_assert(offsetof(SMCCallRecord, dataAttributes) == 36);
static_assert(offsetof(SMCCallRecord, padding2) == 37);
static_assert(offsetof(SMCCallRecord, result) == 40);
static_assert(offsetof(SMCCallRecord, status) == 41);
static_assert(offsetof(SMCCallRecord, command) == 42);
static_assert(offsetof(SMCCallRecord, padding3) == 43);
static_assert(offsetof(SMCCallRecord, index) == 44);
static_assert(offsetof(SMCCallRecord, bytes) == 48);
