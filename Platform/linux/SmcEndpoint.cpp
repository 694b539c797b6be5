/*
 * Answers SMC records from a key table that stays fixed after construction. The constructor
 * filters the keys, drops duplicates and sorts by code; the binary search in find and the
 * numbering by index both rest on that order. call checks the arguments, builds its answer in a
 * zeroed local record and copies it out at the end. Data bytes come from the key's read function,
 * run on the caller's thread at each read.
 */
#include "linux/SmcEndpoint.h"

#include <algorithm>
#include <cstring>

namespace platform {
namespace {

// memcpy allows any alignment; the caller must leave four bytes after `offset`.
std::uint32_t load32(const std::uint8_t* record, std::size_t offset)
{
    std::uint32_t value = 0;
    std::memcpy(&value, record + offset, sizeof value);
    return value;
}

void store32(std::uint8_t* record, std::size_t offset, std::uint32_t value)
{
    std::memcpy(record + offset, &value, sizeof value);
}

}  // namespace

std::uint32_t smcCode(std::string_view name)
{
    if (name.size() < 4) {
        return 0;
    }
    // The first character lands in the top byte, so codes sort as their names do: "flt " gives
    // 0x666C7420. Going through unsigned char stops a negative char from setting the higher bits.
    // Characters after the fourth are ignored.
    return static_cast<std::uint32_t>(static_cast<unsigned char>(name[0])) << 24 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(name[1])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(name[2])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(name[3]));
}

std::string smcName(std::uint32_t code)
{
    std::string name(4, '?');
    for (int i = 0; i < 4; ++i) {
        const auto byte = static_cast<unsigned char>(code >> (24 - 8 * i));
        if (byte >= 128) {
            return "????";
        }
        name[static_cast<std::size_t>(i)] = static_cast<char>(byte);
    }
    return name;
}

// `value` must not be empty: the constructor checks only `read`, which the lambda here always
// fills.
SmcKey SmcKey::floating(std::string_view name, std::function<float()> value)
{
    SmcKey key;
    key.code = smcCode(name);
    key.type = smcCode("flt ");
    key.size = 4;
    key.read = [value = std::move(value)](SmcBytes& bytes) {
        const float number = value();
        std::memcpy(bytes.data(), &number, sizeof number);
    };
    return key;
}

SmcKey SmcKey::fixed(std::string_view name, std::string_view type, std::vector<std::uint8_t> bytes)
{
    SmcKey key;
    key.code = smcCode(name);
    key.type = smcCode(type);
    key.size = static_cast<std::uint32_t>(bytes.size());
    key.read = [bytes = std::move(bytes)](SmcBytes& out) {
        // The copy stops at 32 bytes, but size keeps the full length, so the constructor drops a
        // longer key.
        std::copy_n(bytes.begin(), std::min(bytes.size(), out.size()), out.begin());
    };
    return key;
}

SmcEndpoint::SmcEndpoint(std::vector<SmcKey> keys)
{
    const std::uint32_t countCode = smcCode("#KEY");
    // A "#KEY" given by the caller is removed too, since the real count is added below.
    keys.erase(std::remove_if(keys.begin(), keys.end(),
                              [&](const SmcKey& key) {
                                  return key.code == 0 || key.code == countCode || key.size == 0 ||
                                         key.size > smc_record::bytesLength || !key.read;
                              }),
               keys.end());
    // unique removes only neighbours, so sorting comes first. The stable sort keeps equal codes in
    // the order given, and the first of them stays.
    std::stable_sort(keys.begin(), keys.end(), [](const SmcKey& a, const SmcKey& b) { return a.code < b.code; });
    keys.erase(std::unique(keys.begin(), keys.end(), [](const SmcKey& a, const SmcKey& b) { return a.code == b.code; }),
               keys.end());

    // The added key counts itself: three remaining keys give 4.
    const auto total = static_cast<std::uint32_t>(keys.size() + 1);
    SmcKey count;
    count.code = countCode;
    count.type = smcCode("ui32");
    count.size = 4;
    count.read = [total](SmcBytes& bytes) {
        // Highest byte first, whatever the machine's order: 300 is sent as 00 01 2C after a
        // leading 00.
        bytes[0] = static_cast<std::uint8_t>(total >> 24);
        bytes[1] = static_cast<std::uint8_t>(total >> 16);
        bytes[2] = static_cast<std::uint8_t>(total >> 8);
        bytes[3] = static_cast<std::uint8_t>(total);
    };
    keys.insert(keys.begin(), std::move(count));  // '#' sorts before every letter
    // Needed for names that start with a character below '#', such as a space or '!', which belong
    // before "#KEY".
    std::stable_sort(keys.begin(), keys.end(), [](const SmcKey& a, const SmcKey& b) { return a.code < b.code; });
    keys_ = std::move(keys);
}

const SmcKey* SmcEndpoint::find(std::uint32_t code) const
{
    const auto found = std::lower_bound(keys_.begin(), keys_.end(), code,
                                        [](const SmcKey& key, std::uint32_t wanted) { return key.code < wanted; });
    // lower_bound gives the first code not below the wanted one, which may be a different key or
    // the end.
    return found != keys_.end() && found->code == code ? &*found : nullptr;
}

std::vector<std::string> SmcEndpoint::keyNames() const
{
    std::vector<std::string> names;
    names.reserve(keys_.size());
    for (const auto& key : keys_) {
        names.push_back(smcName(key.code));
    }
    return names;
}

IoReturn SmcEndpoint::call(std::uint32_t selector, const void* input, std::size_t inputSize, void* output,
                           std::size_t* outputSize) const
{
    // A refused call leaves output and *outputSize untouched.
    if (selector != kSmcStructSelector || input == nullptr || inputSize != kSmcRecordSize || output == nullptr ||
        outputSize == nullptr || *outputSize < kSmcRecordSize) {
        return kIoReturnBadArgument;
    }
    std::uint8_t in[kSmcRecordSize];
    std::memcpy(in, input, kSmcRecordSize);  // input and output may be one buffer
    std::uint8_t out[kSmcRecordSize] = {};

    const std::uint8_t command = in[smc_record::command];
    const std::uint32_t code = load32(in, smc_record::key);
    switch (command) {
    case kSmcCommandReadKeyInfo:
        if (const SmcKey* key = find(code)) {
            store32(out, smc_record::key, code);
            store32(out, smc_record::dataSize, key->size);
            store32(out, smc_record::dataType, key->type);
            out[smc_record::dataAttributes] = 0x80;  // readable
        } else {
            out[smc_record::result] = kSmcResultKeyNotFound;
        }
        break;
    case kSmcCommandReadBytes:
        if (const SmcKey* key = find(code)) {
            // The client must already know the size, which the key info command gives. On a
            // mismatch the read function is not called.
            if (load32(in, smc_record::dataSize) != key->size) {
                out[smc_record::result] = kSmcResultBadArgument;
                break;
            }
            // Zeroed first, so bytes that read leaves alone go out as 0.
            SmcBytes bytes{};
            key->read(bytes);
            store32(out, smc_record::key, code);
            store32(out, smc_record::dataSize, key->size);
            // The constructor limits size to 32, so the copy ends at or before 48 + 32 = 80, the
            // end of the record.
            std::memcpy(out + smc_record::bytes, bytes.data(), key->size);
        } else {
            out[smc_record::result] = kSmcResultKeyNotFound;
        }
        break;
    case kSmcCommandKeyAtIndex: {
        const std::uint32_t index = load32(in, smc_record::index);
        // Indexes start at 0, so with 4 keys index 3 is the last and 4 is not found.
        if (index < keys_.size()) {
            store32(out, smc_record::key, keys_[index].code);
            store32(out, smc_record::index, index);
        } else {
            out[smc_record::result] = kSmcResultKeyNotFound;
        }
        break;
    }
    default: return kIoReturnBadArgument;
    }
    // Answers with an error result echo the command too.
    out[smc_record::command] = command;
    std::memcpy(output, out, kSmcRecordSize);
    *outputSize = kSmcRecordSize;
    return kIoReturnSuccess;
}

}  // namespace platform
