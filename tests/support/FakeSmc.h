#pragma once

// A fake System Management Controller: an ordered table of keys behind the
// controller's call protocol of 80-byte records (commands 9 "read key info",
// 5 "read bytes", 8 "key at index"; "#KEY" answers the number of keys). The
// record's offsets are written out here on their own, not taken from the
// product's record type, so a layout fault of either side shows. Safe to call
// from several threads.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/IoRegistry.h"

class FakeSmc {
public:
    static constexpr std::size_t kRecordSize = 80;
    static constexpr std::size_t kKeyOffset = 0;
    static constexpr std::size_t kDataSizeOffset = 28;
    static constexpr std::size_t kDataTypeOffset = 32;
    static constexpr std::size_t kResultOffset = 40;
    static constexpr std::size_t kCommandOffset = 42;
    static constexpr std::size_t kIndexOffset = 44;
    static constexpr std::size_t kBytesOffset = 48;
    static constexpr std::uint8_t kResultKeyNotFound = 0x84;
    static constexpr std::uint8_t kResultBadSize = 0x85;

    struct Key {
        std::string name;
        std::string type;  // four characters, e.g. "flt "
        std::vector<std::uint8_t> bytes;
        std::uint32_t code = 0;  // of the name
    };

    static std::uint32_t code(std::string_view text)
    {
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < 4; ++i) {
            value = (value << 8) | (i < text.size() ? static_cast<std::uint8_t>(text[i]) : 0);
        }
        return value;
    }

    static std::vector<std::uint8_t> floatBytes(float value)
    {
        std::uint32_t bits = 0;
        std::memcpy(&bits, &value, sizeof bits);
        return {std::uint8_t(bits), std::uint8_t(bits >> 8), std::uint8_t(bits >> 16), std::uint8_t(bits >> 24)};
    }

    // Adds the key at the end of the index order, or replaces its type and value.
    void set(const std::string& name, const std::string& type, std::vector<std::uint8_t> bytes)
    {
        const std::lock_guard lock(mutex_);
        for (Key& key : keys_) {
            if (key.name == name) {
                key.type = type;
                key.bytes = std::move(bytes);
                return;
            }
        }
        keys_.push_back(Key{name, type, std::move(bytes), code(name)});
    }
    void setFloat(const std::string& name, float value) { set(name, "flt ", floatBytes(value)); }
    void remove(const std::string& name)
    {
        const std::lock_guard lock(mutex_);
        keys_.erase(std::remove_if(keys_.begin(), keys_.end(), [&](const Key& key) { return key.name == name; }),
                    keys_.end());
    }
    // Calls about this key fail at the transport (the call returns an error).
    void failCallsFor(const std::string& name)
    {
        const std::lock_guard lock(mutex_);
        failing_.insert(code(name));
    }
    // "#KEY" answers this count instead of the table's size.
    void overrideKeyCount(std::optional<std::uint32_t> count)
    {
        const std::lock_guard lock(mutex_);
        keyCountOverride_ = count;
    }
    long callCount() const
    {
        const std::lock_guard lock(mutex_);
        return calls_;
    }

    // One struct-method call with the records' bytes.
    platform::IoReturn handle(const void* input, std::size_t inputSize, void* output, std::size_t* outputSize)
    {
        const std::lock_guard lock(mutex_);
        ++calls_;
        if (input == nullptr || output == nullptr || outputSize == nullptr || inputSize != kRecordSize ||
            *outputSize < kRecordSize) {
            return platform::kIoReturnBadArgument;
        }
        const auto* in = static_cast<const std::uint8_t*>(input);
        std::uint8_t out[kRecordSize] = {};
        const std::uint32_t keyCode = read32(in, kKeyOffset);
        const std::uint32_t dataSize = read32(in, kDataSizeOffset);
        const std::uint8_t command = in[kCommandOffset];
        const std::uint32_t index = read32(in, kIndexOffset);

        if (command != 8 && failing_.count(keyCode) != 0) {
            return platform::kIoReturnError;
        }
        const Key* key = find(keyCode);
        switch (command) {
        case 9:
            if (key) {
                write32(out, kDataSizeOffset, static_cast<std::uint32_t>(key->bytes.size()));
                write32(out, kDataTypeOffset, code(key->type));
            } else {
                out[kResultOffset] = kResultKeyNotFound;
            }
            break;
        case 5:
            if (!key) {
                out[kResultOffset] = kResultKeyNotFound;
            } else if (dataSize != key->bytes.size()) {
                out[kResultOffset] = kResultBadSize;
            } else {
                std::memcpy(out + kBytesOffset, key->bytes.data(), std::min<std::size_t>(key->bytes.size(), 32));
            }
            break;
        case 8:
            if (index < keys_.size()) {
                write32(out, kKeyOffset, keys_[index].code);
            } else {
                out[kResultOffset] = kResultKeyNotFound;
            }
            break;
        default: return platform::kIoReturnBadArgument;
        }
        std::memcpy(output, out, kRecordSize);
        *outputSize = kRecordSize;
        return platform::kIoReturnSuccess;
    }

private:
    static std::uint32_t read32(const std::uint8_t* record, std::size_t offset)
    {
        std::uint32_t value = 0;
        std::memcpy(&value, record + offset, sizeof value);  // native order
        return value;
    }
    static void write32(std::uint8_t* record, std::size_t offset, std::uint32_t value)
    {
        std::memcpy(record + offset, &value, sizeof value);
    }

    const Key* find(std::uint32_t keyCode)
    {
        if (keyCode == code("#KEY")) {
            const auto count = keyCountOverride_.value_or(static_cast<std::uint32_t>(keys_.size()));
            keyCountKey_.bytes = {std::uint8_t(count >> 24), std::uint8_t(count >> 16), std::uint8_t(count >> 8),
                                  std::uint8_t(count)};
            return &keyCountKey_;
        }
        for (const Key& key : keys_) {
            if (key.code == keyCode) {
                return &key;
            }
        }
        return nullptr;
    }

    mutable std::mutex mutex_;
    std::vector<Key> keys_;
    std::set<std::uint32_t> failing_;
    std::optional<std::uint32_t> keyCountOverride_;
    Key keyCountKey_{"#KEY", "ui32", {}, code("#KEY")};
    long calls_ = 0;
};
