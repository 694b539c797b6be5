/*
 * Builds record identifiers from a random prefix and a process-wide counter. The first call draws
 * the prefix, and each call then takes the next counter value, mixes it with the mask and packs
 * the two 64-bit halves into a QUuid. Several threads may call it at once, since both the static
 * initialisation and the increment are atomic towards other threads.
 */
#include "model/RecordIdentifier.h"

#include <QRandomGenerator>

#include <atomic>
#include <cstdint>

namespace {

struct Prefix {
    std::uint64_t high = 0;  // data1..data3, with the version nibble
    std::uint64_t mask = 0;  // mixed into the counter, 62 bits
};

Prefix drawPrefix()
{
    QRandomGenerator* system = QRandomGenerator::system();
    Prefix prefix{system->generate64(), system->generate64()};
    // Bits 12 to 15 are cleared and set to 4, so the version digit becomes the top digit of data3.
    prefix.high = (prefix.high & ~(std::uint64_t{0xF} << 12)) | (std::uint64_t{4} << 12);
    prefix.mask &= (std::uint64_t{1} << 62) - 1;
    return prefix;
}

}  // namespace

QUuid newRecordIdentifier()
{
    static const Prefix prefix = drawPrefix();
    // Relaxed order is enough, because only the distinctness of the values matters and no other
    // data is published through the counter.
    static std::atomic<std::uint64_t> counter{0};
    // The low 62 bits are the counter XOR a constant: distinct for 2^62 calls.
    const std::uint64_t low =
        (std::uint64_t{0b10} << 62) |
        ((counter.fetch_add(1, std::memory_order_relaxed) ^ prefix.mask) & ((std::uint64_t{1} << 62) - 1));
    const std::uint64_t high = prefix.high;
    return QUuid(static_cast<uint>(high >> 32), static_cast<ushort>(high >> 16), static_cast<ushort>(high),
                 static_cast<uchar>(low >> 56), static_cast<uchar>(low >> 48), static_cast<uchar>(low >> 40),
                 static_cast<uchar>(low >> 32), static_cast<uchar>(low >> 24), static_cast<uchar>(low >> 16),
                 static_cast<uchar>(low >> 8), static_cast<uchar>(low));
}
