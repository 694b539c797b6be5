/*
 * Reads controller keys by exchanging fixed-size records over one connection and decoding the
 * returned bytes by the key's type. make() opens the connection, reads the key count and then
 * selects the sensor keys, in that order, because the later steps already read through the
 * connection. Reading a key by name takes two exchanges, one for its size and type and one for its
 * bytes. The group reading and the listings filter such values; the first falls back on earlier
 * means, while the temperature listing is reused for a short time.
 */
#include "sampling/SMCReader.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace {

constexpr std::uint32_t kTypeFloat = SMCReader::fourCharCode("flt ");
constexpr std::uint32_t kTypeSp78 = SMCReader::fourCharCode("sp78");
constexpr std::uint32_t kTypeIoft = SMCReader::fourCharCode("ioft");
constexpr std::uint32_t kKeyCountKey = SMCReader::fourCharCode("#KEY");
static_assert(kKeyCountKey == 0x234B4559);

// IEEE 754 single from four little-endian bytes.
double littleEndianFloat(const std::uint8_t* bytes)
{
    const std::uint32_t bits = std::uint32_t(bytes[0]) | (std::uint32_t(bytes[1]) << 8) |
                               (std::uint32_t(bytes[2]) << 16) | (std::uint32_t(bytes[3]) << 24);
    return static_cast<double>(std::bit_cast<float>(bits));
}

// Decodes data bytes 0 to 7 by the key's type and size.
std::optional<double> decodeValue(std::uint32_t dataType, std::uint32_t dataSize, const std::uint8_t* bytes)
{
    if (dataType == kTypeFloat) {
        if (dataSize < 4) {
            return std::nullopt;
        }
        return littleEndianFloat(bytes);
    }
    if (dataType == kTypeSp78) {
        if (dataSize < 2) {
            return std::nullopt;
        }
        // Signed, most significant byte first, with 8 fraction bits: 0x2A 0x80 is 10880, and 10880
        // / 256 is 42.5; 0xFF 0x00 gives -1.
        const auto raw = static_cast<std::int16_t>(static_cast<std::uint16_t>((bytes[0] << 8) | bytes[1]));
        return raw / 256.0;
    }
    if (dataType == kTypeIoft) {
        if (dataSize < 8) {
            return std::nullopt;
        }
        // Unsigned 48.16 fixed point, least significant byte first.
        std::uint64_t raw = 0;
        // Going from byte 7 down leaves byte 0 lowest. With 0x2A in byte 2 and zeros elsewhere,
        // raw is 42 * 65536 and the result 42.
        for (int i = 7; i >= 0; --i) {
            raw = (raw << 8) | bytes[i];
        }
        return static_cast<double>(raw) / 65536.0;
    }
    // A type not handled above is tried as a float and kept only strictly between 0 and 200; NaN
    // fails the comparison and is dropped.
    if (dataSize != 4) {
        return std::nullopt;
    }
    const double value = littleEndianFloat(bytes);
    if (value > 0 && value < 200) {
        return value;
    }
    return std::nullopt;
}

// Both limits count as plausible; NaN fails the comparisons and is rejected.
bool isPlausibleTemperature(double value)
{
    return value >= 15 && value <= 130;
}

// Sleeping sensors of real machines report exactly 40 °C.
bool isIdlePlaceholder(double value)
{
    // The sp78 format moves in steps of 1/256, about 0.0039, so only its exact 40 falls within
    // this tolerance.
    return std::fabs(value - 40.0) < 0.0005;
}

std::optional<double> mean(const QList<double>& values)
{
    // An empty group has no mean; dividing by its size would give NaN.
    if (values.isEmpty()) {
        return std::nullopt;
    }
    double sum = 0;
    for (double value : values) {
        sum += value;
    }
    return sum / static_cast<double>(values.size());
}

}  // namespace

SMCReader::SMCReader(platform::IoRegistry& registry, SteadyNow now)
    : registry_(registry)
    , now_(now ? std::move(now) : SteadyNow([] { return std::chrono::steady_clock::now(); }))
{}

SMCReader::~SMCReader()
{
    // Zero stands for no open connection, which is how a reader that failed to open is destroyed
    // without a close.
    if (connection_ != 0) {
        registry_.close(connection_);
    }
}

std::shared_ptr<SMCReader> SMCReader::make(platform::IoRegistry& registry, platform::Sysctl& sysctl,
                                           const platform::Bundle& bundle, const LogSink& log, SteadyNow now)
{
    const platform::IoObject service = registry.matchingService("AppleSMC");
    if (service == 0) {
        return nullptr;
    }
    // The constructor is private, so std::make_shared could not reach it.
    std::shared_ptr<SMCReader> reader(new SMCReader(registry, std::move(now)));
    if (registry.open(service, 0, &reader->connection_) != platform::kIoReturnSuccess) {
        // Reset whatever the failed open may have written, so that the destructor closes nothing.
        reader->connection_ = 0;
        registry.release(service);
        return nullptr;
    }
    reader->keyCount_ = reader->readKeyCount();
    if (reader->keyCount_ == 0) {
        reader.reset();  // closes the connection
        registry.release(service);
        return nullptr;
    }
    // Matching probes keys through the open connection, so it has to come after the open.
    reader->matchProfile(profiles(bundle, log), sysctl, log);
    registry.release(service);
    return reader;
}

std::uint32_t SMCReader::fourCharCode(const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    return fourCharCode(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
}

QString SMCReader::fourCharString(std::uint32_t code)
{
    char bytes[4];
    for (int i = 0; i < 4; ++i) {
        // The shifts are 24, 16, 8 and 0, so 0x234B4559 yields 0x23 first and reads "#KEY".
        const auto byte = static_cast<std::uint8_t>(code >> (24 - 8 * i));
        if (byte >= 128) {
            return QStringLiteral("????");
        }
        bytes[i] = static_cast<char>(byte);
    }
    return QString::fromLatin1(bytes, 4);
}

std::optional<SMCCallRecord> SMCReader::call(const SMCCallRecord& input) const
{
    SMCCallRecord output{};
    std::size_t outputSize = sizeof output;
    if (registry_.callStructMethod(connection_, kSMCCallSelector, &input, sizeof input, &output, &outputSize) !=
        platform::kIoReturnSuccess) {
        return std::nullopt;
    }
    return output;
}

std::optional<SMCReader::KeyInfo> SMCReader::readKeyInfo(const QString& key) const
{
    SMCCallRecord input{};
    input.key = fourCharCode(key);
    input.command = SMCCommand::readKeyInfo;
    const auto output = call(input);
    if (!output || output->dataSize == 0) {
        return std::nullopt;
    }
    return KeyInfo{output->dataSize, output->dataType};
}

// For callers that already hold the key's info: it saves the second info exchange. The size must
// go into the request along with the code.
std::optional<double> SMCReader::readKey(std::uint32_t code, const KeyInfo& info) const
{
    SMCCallRecord input{};
    input.key = code;
    input.dataSize = info.dataSize;
    input.command = SMCCommand::readBytes;
    const auto output = call(input);
    if (!output) {
        return std::nullopt;
    }
    return decodeValue(info.dataType, info.dataSize, output->bytes);
}

std::optional<double> SMCReader::readKey(const QString& key) const
{
    const auto info = readKeyInfo(key);
    if (!info) {
        return std::nullopt;
    }
    return readKey(fourCharCode(key), *info);
}

std::optional<QString> SMCReader::keyName(std::uint32_t index) const
{
    SMCCallRecord input{};
    input.index = index;
    input.command = SMCCommand::keyAtIndex;
    const auto output = call(input);
    if (!output || output->key == 0) {
        return std::nullopt;
    }
    return fourCharString(output->key);
}

std::uint32_t SMCReader::readKeyCount() const
{
    const auto info = readKeyInfo(QStringLiteral("#KEY"));
    if (!info) {
        return 0;
    }
    SMCCallRecord input{};
    input.key = kKeyCountKey;
    input.dataSize = info->dataSize;
    input.command = SMCCommand::readBytes;
    const auto output = call(input);
    if (!output) {
        return 0;
    }
    const std::uint8_t* bytes = output->bytes;
    // The count has its most significant byte first: 00 00 05 DC is 1500. It is assembled here
    // because decodeValue() would take four bytes of an unhandled type for a little-endian float.
    return (std::uint32_t(bytes[0]) << 24) | (std::uint32_t(bytes[1]) << 16) | (std::uint32_t(bytes[2]) << 8) |
           std::uint32_t(bytes[3]);
}

QList<double> SMCReader::readValidTemperatures(const QStringList& keys) const
{
    QList<double> values;
    for (const QString& key : keys) {
        const auto value = readKey(key);
        // Rejected keys are left out of the mean instead of lowering it: 50, 40 and 60 average to
        // 55.
        if (value && isPlausibleTemperature(*value) && !isIdlePlaceholder(*value)) {
            values.append(*value);
        }
    }
    return values;
}

TemperatureReading SMCReader::readTemperatures()
{
    // The three group caches must be updated before the package step, which may derive its value
    // from them.
    if (const auto e = mean(readValidTemperatures(eCoreKeys_))) {
        cachedE_ = e;
    }
    if (const auto p = mean(readValidTemperatures(pCoreKeys_))) {
        cachedP_ = p;
    }
    if (const auto g = mean(readValidTemperatures(gpuKeys_))) {
        cachedG_ = g;
    }

    // Package: the first package key that gives a value other than the idle
    // placeholder, unfiltered otherwise. Keys that hold only the placeholder
    // leave the package absent; keys that give nothing at all leave it to
    // the derivation.
    std::optional<double> package;
    // The flag matters only if no real value turns up: keys reading 40 then 62 give 62, while 40
    // and an unreadable key give no package temperature.
    bool placeholderOnly = false;
    for (const QString& key : packageKeys_) {
        const auto value = readKey(key);
        if (value && isIdlePlaceholder(*value)) {
            placeholderOnly = true;
        } else if (value) {
            package = value;
            break;
        }
    }
    if (!package && !placeholderOnly) {
        // Derived: the hotter CPU group, or the GPU when it is at least as hot.
        std::optional<double> cpu =
            cachedE_ && cachedP_ ? std::max(*cachedE_, *cachedP_) : (cachedE_ ? cachedE_ : cachedP_);
        std::optional<double> derived = cpu;
        // With E 55 and P 70, a GPU at 72 gives 72 and one at 60 leaves 70. Without a CPU mean the
        // GPU is taken even if absent, and then the previous package value fills in.
        if (!cpu || (cachedG_ && *cachedG_ >= *cpu)) {
            derived = cachedG_;
        }
        package = derived ? derived : cachedPkg_;
    }
    // An absent value is stored too, so after a placeholder-only reading the fallback above cannot
    // bring back an older temperature.
    cachedPkg_ = package;

    return TemperatureReading{
        .eCoreAvg = cachedE_,
        .pCoreAvg = cachedP_,
        .gpuAvg = cachedG_,
        .packageTemp = package,
    };
}

void SMCReader::forEachKeyBeginning(QChar initial, const std::function<void(const QString&)>& visit) const
{
    // Costs one exchange per key on the controller; an index whose name cannot be read is skipped
    // without ending the scan.
    for (std::uint32_t index = 0; index < keyCount_; ++index) {
        const auto key = keyName(index);
        if (key && key->startsWith(initial)) {
            visit(*key);
        }
    }
}

QList<SMCReader::KeyValue> SMCReader::allTemperatures()
{
    const auto now = now_();
    if (allTempsCacheTime_ && now - *allTempsCacheTime_ < std::chrono::seconds(5)) {
        return allTempsCache_;
    }
    QList<KeyValue> list;
    forEachKeyBeginning(QLatin1Char('T'), [&](const QString& key) {
        const auto value = readKey(key);
        // The idle placeholder is not filtered here, so sensors at 40 °C do appear in the listing.
        if (value && isPlausibleTemperature(*value)) {
            list.append(KeyValue{key, *value});
        }
    });
    allTempsCache_ = list;
    // The clock is read again because the scan takes time; the 5 s count from its end.
    allTempsCacheTime_ = now_();
    return list;
}

QList<SMCReader::KeyValue> SMCReader::allPowerKeys() const
{
    QList<KeyValue> list;
    forEachKeyBeginning(QLatin1Char('P'), [&](const QString& key) {
        // Checking the type first spares the byte read for keys of other types.
        const auto info = readKeyInfo(key);
        if (!info || info->dataType != kTypeFloat) {
            return;
        }
        const auto value = readKey(fourCharCode(key), *info);
        // Only NaN and infinities are dropped; zero and negative readings stay in the list.
        if (value && std::isfinite(*value)) {
            list.append(KeyValue{key, *value});
        }
    });
    return list;
}
