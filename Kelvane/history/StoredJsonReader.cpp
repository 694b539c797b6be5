// The fast reader of stored tests. It reads the plain JSON the writer makes,
// straight from the bytes, and declines (gives nothing) at the first thing
// outside that shape or outside the format: the caller then hands the
// document to Qt's reader, which has the last word. So the fast reader only
// ever has to be right about what it accepts: strict JSON grammar, texts
// without escapes or control characters in valid UTF-8, integers as plain
// digits, each known member at most once, unknown members skipped (nested at
// most 64 deep), nothing but blanks after the root object.

#include <QStringDecoder>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string_view>

#include "history/StoredJson.h"
#include "history/StoredTest.h"

namespace StoredJson {
namespace {

constexpr int maximumSkipDepth = 64;

// The index of a member name in a table, trying the expected position first
// (the writer's order) and then the whole table; -1 for an unknown name.
template <std::size_t N>
int memberIndex(const std::array<std::string_view, N>& names, std::string_view key, int expected)
{
    if (expected >= 0 && static_cast<std::size_t>(expected) < N && names[static_cast<std::size_t>(expected)] == key) {
        return expected;
    }
    for (std::size_t i = 0; i < N; ++i) {
        if (names[i] == key) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

constexpr std::array<std::string_view, 20> testMembers{
    "testID",          "chip",
    "model",           "hostName",
    "cpuCoreCount",    "gpuCoreCount",
    "gpuClusterCount", "neCoreCount",
    "totalMemoryGB",   "operatingSystem",
    "startedAt",       "endedAt",
    "durationSeconds", "displayDurationSeconds",
    "sampleCount",     "peakCPU",
    "avgCPU",          "peakGPU",
    "completed",       "samples",
};
// Members a stored test must have: all but testID, gpuClusterCount,
// neCoreCount, displayDurationSeconds and completed.
constexpr std::uint32_t requiredTestMembers = 0xFFFFF & ~((1u << 0) | (1u << 6) | (1u << 7) | (1u << 13) | (1u << 18));

constexpr std::array<std::string_view, 21> sampleMembers{
    "ts",           "elapsed",       "cpuPct",        "gpuPct",    "cpuPowerW", "gpuPowerW",
    "nePowerW",     "cpuFreqGHz",    "gpuFreqGHz",    "eCoreTemp", "pCoreTemp", "gpuTemp",
    "pkgTemp",      "thermalState",  "pressureLevel", "memUsedGB", "memFreeGB", "batteryPct",
    "systemPowerW", "eClusterFreqs", "pClusterFreqs",
};
// All but the nine optional readings (members 4 to 12) and 17, 18.
constexpr std::uint32_t requiredSampleMembers = 0x1FFFFF & ~((0x1FFu << 4) | (1u << 17) | (1u << 18));

class FastReader {
public:
    explicit FastReader(const QByteArray& bytes)
        : p_(bytes.constData())
        , end_(bytes.constData() + bytes.size())
    {}

    // The test without its samples; each sample goes to `sink` as it is read
    // (one object, reused from sample to sample).
    template <typename Sink> std::optional<StoredTest> document(Sink&& sink)
    {
        StoredTest test;
        members(testMembers, requiredTestMembers, [&](int index) {
            switch (index) {
            case 0: test.testID = optionalString(); break;
            case 1: test.chip = string(); break;
            case 2: test.model = string(); break;
            case 3: test.hostName = string(); break;
            case 4: test.cpuCoreCount = integer(); break;
            case 5: test.gpuCoreCount = integer(); break;
            case 6: test.gpuClusterCount = optionalInteger(); break;
            case 7: test.neCoreCount = optionalInteger(); break;
            case 8: test.totalMemoryGB = number(); break;
            case 9: test.operatingSystem = string(); break;
            case 10: test.startedAt = date(); break;
            case 11: test.endedAt = date(); break;
            case 12: test.durationSeconds = number(); break;
            case 13: test.displayDurationSeconds = optionalNumber(); break;
            case 15: test.peakCPU = number(); break;
            case 16: test.avgCPU = number(); break;
            case 17: test.peakGPU = number(); break;
            case 18: test.completed = optionalBoolean(); break;
            case 14:
                test.sampleCount = integer();
                sink.expect(test.sampleCount);
                break;
            case 19: samples(sink); break;
            }
        });
        whitespace();
        if (!ok_ || p_ != end_ || !withinRange(test)) {
            return std::nullopt;
        }
        return test;
    }

private:
    // Stops the reading: every later step finds the end of the input.
    void fail()
    {
        ok_ = false;
        p_ = end_;
    }

    // The members of an object by a table of names: `handle` reads the value
    // of each known one, given at most once; unknown ones are skipped; the
    // required ones must all be there.
    template <std::size_t N, typename Handler>
    void members(const std::array<std::string_view, N>& names, std::uint32_t required, Handler&& handle)
    {
        std::uint32_t seen = 0;
        int expected = 0;
        object([&](std::string_view key) {
            const int index = memberIndex(names, key, expected);
            expected = index + 1;
            if (index < 0) {
                skipValue(0);
                return;
            }
            const std::uint32_t bit = 1u << index;
            if ((seen & bit) != 0) {
                fail();  // a member given twice
                return;
            }
            seen |= bit;
            handle(index);
        });
        if ((seen & required) != required) {
            fail();
        }
    }

    void whitespace()
    {
        while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) {
            ++p_;
        }
    }

    bool peek(char c)
    {
        whitespace();
        return p_ < end_ && *p_ == c;
    }

    bool consume(char c)
    {
        if (peek(c)) {
            ++p_;
            return true;
        }
        return false;
    }

    void expect(char c)
    {
        if (!consume(c)) {
            fail();
        }
    }

    bool literal(std::string_view word)
    {
        whitespace();
        if (static_cast<std::size_t>(end_ - p_) >= word.size() && std::memcmp(p_, word.data(), word.size()) == 0) {
            p_ += word.size();
            return true;
        }
        return false;
    }

    // A member that is null counts as absent; the caller reads the value otherwise.
    bool null() { return peek('n') && literal("null"); }

    template <typename Member> void object(Member&& member)
    {
        expect('{');
        if (consume('}')) {
            return;
        }
        do {
            const std::string_view key = rawString();
            if (!isAscii(key)) {
                textOf(key);  // only to check that the name is valid UTF-8
            }
            expect(':');
            if (!ok_) {
                return;
            }
            member(key);
        } while (ok_ && consume(','));
        expect('}');
    }

    template <typename Element> void array(Element&& element)
    {
        expect('[');
        if (consume(']')) {
            return;
        }
        do {
            element();
        } while (ok_ && consume(','));
        expect(']');
    }

    // The bytes of a text without escapes or control characters.
    std::string_view rawString()
    {
        expect('"');
        const char* start = p_;
        while (p_ < end_ && *p_ != '"') {
            const auto code = static_cast<unsigned char>(*p_);
            if (code == '\\' || code < 0x20) {
                fail();
                return {};
            }
            ++p_;
        }
        if (p_ == end_) {
            fail();
            return {};
        }
        const std::string_view text(start, static_cast<std::size_t>(p_ - start));
        ++p_;
        return text;
    }

    static bool isAscii(std::string_view raw)
    {
        for (const char byte : raw) {
            if (static_cast<unsigned char>(byte) >= 0x80) {
                return false;
            }
        }
        return true;
    }

    // The text of raw bytes, which must be valid UTF-8.
    QString textOf(std::string_view raw)
    {
        if (!ok_) {
            return {};
        }
        if (isAscii(raw)) {
            return QString::fromLatin1(raw.data(), static_cast<qsizetype>(raw.size()));
        }
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        QString text = decoder(QByteArrayView(raw.data(), static_cast<qsizetype>(raw.size())));
        if (decoder.hasError()) {
            fail();
            return {};
        }
        return text;
    }

    QString string() { return textOf(rawString()); }

    // A text that repeats from sample to sample shares the earlier one.
    QString repeatedString(std::string_view& lastRaw, QString& last)
    {
        const std::string_view raw = rawString();
        if (!ok_) {
            return {};
        }
        if (last.isNull() || raw != lastRaw) {
            last = textOf(raw);
            lastRaw = raw;
        }
        return last;
    }

    std::optional<QString> optionalString()
    {
        if (null()) {
            return std::nullopt;
        }
        return string();
    }

    // A number by the JSON grammar, -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?,
    // read in one pass. Its digits as a whole number (while they fit) and the
    // power of ten they are scaled by come along for the conversion.
    struct NumberToken {
        const char* start = nullptr;
        const char* stop = nullptr;
        std::uint64_t mantissa = 0;
        int digits = 0;             // digits taken into the mantissa, leading zeros included
        bool mantissaExact = true;  // false once a digit did not fit
        int exponent10 = 0;         // scale of the mantissa (fraction digits and exponent)
        bool negative = false;
        bool plainInteger = true;  // no fraction, no exponent
    };

    // The scan of one number's text, the digits taken into the mantissa as
    // they come; a value of its own, so that the digit loops run in registers.
    struct NumberScan {
        const char* p;
        const char* const end;
        std::uint64_t mantissa = 0;
        int digits = 0;
        bool exact = true;
        int exponent10 = 0;

        bool at(char c) const noexcept { return p < end && *p == c; }
        bool atDigit() const noexcept { return p < end && *p >= '0' && *p <= '9'; }

        // Takes a digit into the mantissa; false when the mantissa is full.
        bool take(char c) noexcept
        {
            if (digits < 19) {
                mantissa = mantissa * 10 + static_cast<std::uint64_t>(c - '0');
                ++digits;
                return true;
            }
            exact = false;
            return false;
        }

        // "0", or digits that do not start with a zero.
        bool integerPart() noexcept
        {
            if (!atDigit()) {
                return false;
            }
            if (*p == '0') {
                ++p;
                return !atDigit();  // a leading zero
            }
            for (; atDigit(); ++p) {
                if (!take(*p)) {
                    ++exponent10;  // an integer digit beyond the mantissa
                }
            }
            return true;
        }

        // The digits after the '.'.
        bool fractionPart() noexcept
        {
            if (!atDigit()) {
                return false;
            }
            for (; atDigit(); ++p) {
                if (take(*p)) {
                    --exponent10;
                }
            }
            return true;
        }

        // The sign and digits after the 'e'.
        bool exponentPart() noexcept
        {
            bool negativeExponent = false;
            if (at('+') || at('-')) {
                negativeExponent = *p == '-';
                ++p;
            }
            if (!atDigit()) {
                return false;
            }
            int exponent = 0;
            for (; atDigit(); ++p) {
                exponent = std::min(exponent * 10 + (*p - '0'), 100000);
            }
            exponent10 += negativeExponent ? -exponent : exponent;
            return true;
        }
    };

    bool token(NumberToken& number)
    {
        whitespace();
        NumberScan scan{p_, end_};
        number.start = scan.p;
        if (scan.at('-')) {
            number.negative = true;
            ++scan.p;
        }
        if (!scan.integerPart()) {
            return false;
        }
        if (scan.at('.')) {
            ++scan.p;
            number.plainInteger = false;
            if (!scan.fractionPart()) {
                return false;
            }
        }
        if (scan.at('e') || scan.at('E')) {
            ++scan.p;
            number.plainInteger = false;
            if (!scan.exponentPart()) {
                return false;
            }
        }
        p_ = scan.p;
        number.stop = scan.p;
        number.mantissa = scan.mantissa;
        number.digits = scan.digits;
        number.mantissaExact = scan.exact;
        number.exponent10 = scan.exponent10;
        return true;
    }

    double number()
    {
        NumberToken number;
        if (!token(number)) {
            fail();
            return 0;
        }
        // Exact digits below 2^53 scaled by a power of ten up to 10^22 are one
        // correctly rounded operation on two exact doubles; anything else goes
        // through from_chars, which rounds correctly too.
        static constexpr double powers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                            1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
        double value = 0;
        if (number.mantissaExact && number.mantissa <= (std::uint64_t{1} << 53) && number.exponent10 >= -22 &&
            number.exponent10 <= 22) {
            value = static_cast<double>(number.mantissa);
            value = number.exponent10 < 0 ? value / powers[-number.exponent10] : value * powers[number.exponent10];
            if (number.negative) {
                value = -value;
            }
        } else {
            const auto [stop, error] = std::from_chars(number.start, number.stop, value);
            if (error != std::errc{} || stop != number.stop || !std::isfinite(value)) {
                fail();  // too large or too small for a double: Qt's reader decides
                return 0;
            }
        }
        return value == 0 ? 0.0 : value;  // "-0" reads as 0, as through Qt's reader
    }

    std::optional<double> optionalNumber()
    {
        if (null()) {
            return std::nullopt;
        }
        return number();
    }

    // An integer written as plain digits; 8.0 or 1e3 are left to Qt's reader.
    std::int64_t integer()
    {
        NumberToken number;
        std::int64_t value = 0;
        if (!token(number) || !number.plainInteger) {
            fail();
            return 0;
        }
        const auto [stop, error] = std::from_chars(number.start, number.stop, value);
        if (error != std::errc{} || stop != number.stop) {
            fail();
            return 0;
        }
        return value;
    }

    std::optional<std::int64_t> optionalInteger()
    {
        if (null()) {
            return std::nullopt;
        }
        return integer();
    }

    std::optional<bool> optionalBoolean()
    {
        if (null()) {
            return std::nullopt;
        }
        if (literal("true")) {
            return true;
        }
        if (literal("false")) {
            return false;
        }
        fail();
        return std::nullopt;
    }

    QDateTime date()
    {
        const double seconds = number();
        if (!ok_) {
            return {};
        }
        auto date = dateFromSecondsSinceReferenceDate(seconds);
        if (!date) {
            fail();
            return {};
        }
        return *date;
    }

    void numbers(std::vector<double>& values)
    {
        array([&] { values.push_back(number()); });
    }

    template <typename Sink> void samples(Sink& sink)
    {
        std::string_view lastThermalRaw;
        QString lastThermal;
        std::string_view lastPressureRaw;
        QString lastPressure;
        StoredSample sample;
        array([&] {
            clear(sample);
            members(sampleMembers, requiredSampleMembers, [&](int index) {
                switch (index) {
                case 0: sample.ts = date(); break;
                case 1: sample.elapsed = number(); break;
                case 2: sample.cpuPct = number(); break;
                case 3: sample.gpuPct = number(); break;
                case 4: sample.cpuPowerW = optionalNumber(); break;
                case 5: sample.gpuPowerW = optionalNumber(); break;
                case 6: sample.nePowerW = optionalNumber(); break;
                case 7: sample.cpuFreqGHz = optionalNumber(); break;
                case 8: sample.gpuFreqGHz = optionalNumber(); break;
                case 9: sample.eCoreTemp = optionalNumber(); break;
                case 10: sample.pCoreTemp = optionalNumber(); break;
                case 11: sample.gpuTemp = optionalNumber(); break;
                case 12: sample.pkgTemp = optionalNumber(); break;
                case 13: sample.thermalState = repeatedString(lastThermalRaw, lastThermal); break;
                case 14: sample.pressureLevel = repeatedString(lastPressureRaw, lastPressure); break;
                case 15: sample.memUsedGB = number(); break;
                case 16: sample.memFreeGB = number(); break;
                case 17: sample.batteryPct = optionalNumber(); break;
                case 18: sample.systemPowerW = optionalNumber(); break;
                case 19: numbers(sample.eClusterFreqs); break;
                case 20: numbers(sample.pClusterFreqs); break;
                }
            });
            if (ok_ && !withinRange(sample)) {
                fail();
            }
            if (ok_) {
                sink.add(sample);
            }
        });
    }

    // Every field back to its default, keeping the lists' memory.
    static void clear(StoredSample& sample)
    {
        sample.ts = QDateTime();
        sample.elapsed = sample.cpuPct = sample.gpuPct = sample.memUsedGB = sample.memFreeGB = 0;
        for (std::optional<double>* reading :
             {&sample.cpuPowerW, &sample.gpuPowerW, &sample.nePowerW, &sample.cpuFreqGHz, &sample.gpuFreqGHz,
              &sample.eCoreTemp, &sample.pCoreTemp, &sample.gpuTemp, &sample.pkgTemp, &sample.batteryPct,
              &sample.systemPowerW}) {
            reading->reset();
        }
        sample.thermalState.clear();
        sample.pressureLevel.clear();
        sample.eClusterFreqs.clear();
        sample.pClusterFreqs.clear();
    }

    // Reads past a value of a member the format does not know.
    void skipValue(int depth)
    {
        if (depth > maximumSkipDepth) {
            fail();
            return;
        }
        whitespace();
        if (p_ == end_) {
            fail();
            return;
        }
        switch (*p_) {
        case '{': object([&](std::string_view) { skipValue(depth + 1); }); return;
        case '[': array([&] { skipValue(depth + 1); }); return;
        case '"': string(); return;
        case 't':
            if (!literal("true")) {
                fail();
            }
            return;
        case 'f':
            if (!literal("false")) {
                fail();
            }
            return;
        case 'n':
            if (!literal("null")) {
                fail();
            }
            return;
        default: number(); return;
        }
    }

    const char* p_;
    const char* end_;
    bool ok_ = true;
};

}  // namespace

std::optional<StoredTest> readFast(const QByteArray& bytes)
{
    // Keeps every sample, with room for the stored count made at the start
    // (within what the document's size allows).
    struct Keep {
        std::vector<StoredSample>& samples;
        std::size_t limit;
        void expect(std::int64_t count)
        {
            if (count > 0) {
                samples.reserve(std::min(static_cast<std::size_t>(count), limit));
            }
        }
        void add(const StoredSample& sample) { samples.push_back(sample); }
    };
    std::vector<StoredSample> samples;
    // A sample takes well over 100 bytes of text.
    Keep keep{samples, static_cast<std::size_t>(bytes.size()) / 100};
    auto test = FastReader(bytes).document(keep);
    if (test) {
        test->samples = std::move(samples);
    }
    return test;
}

std::optional<StoredTest> readFast(const QByteArray& bytes, const std::function<void(const StoredSample&)>& sampleRead,
                                   const std::function<void(std::int64_t count)>& expectCount)
{
    struct Forward {
        const std::function<void(const StoredSample&)>& sampleRead;
        const std::function<void(std::int64_t count)>& expectCount;
        void expect(std::int64_t count)
        {
            if (expectCount) {
                expectCount(count);
            }
        }
        void add(const StoredSample& sample) { sampleRead(sample); }
    };
    Forward forward{sampleRead, expectCount};
    return FastReader(bytes).document(forward);
}

}  // namespace StoredJson
