// The writer of stored tests: compact JSON text, members in their table
// order, numbers in the shortest form that reads back as the same double.

#include <array>
#include <charconv>
#include <string>
#include <string_view>

#include "history/StoredJson.h"
#include "history/StoredTest.h"

namespace StoredJson {
namespace {

// Builds JSON text front to back in one string, with no tree and no stack of open containers. Two
// flags decide where commas go, and a third records whether a number could not be written. The
// caller must pair each begin with its end and follow each key() with exactly one value, since
// nothing here checks the nesting.
class JsonText {
public:
    explicit JsonText(std::size_t expectedSize) { text_.reserve(expectedSize); }

    // Once false it stays false, so a caller may write many values and ask afterwards.
    bool ok() const { return ok_; }
    std::string& text() { return text_; }

    void beginObject() { open('{'); }
    void endObject() { close('}'); }
    void beginArray() { open('['); }
    void endArray() { close(']'); }

    // The next member's name (a plain ASCII literal of the format).
    void key(std::string_view name)
    {
        // The comma belongs before the name, so this must run before pendingValue_ is set; the
        // other way round, the flag would swallow the comma.
        separate();
        text_ += '"';
        text_ += name;
        text_ += "\":";
        // Tells the next separate() call, made by the value, to add no comma after the colon.
        pendingValue_ = true;
    }

    void number(double value)
    {
        separate();
        // JSON has no form for NaN or infinity. The 0 is a placeholder that keeps the text well
        // formed, while ok_ makes write() discard the whole document.
        if (!std::isfinite(value)) {
            ok_ = false;
            text_ += '0';
            return;
        }
        if (value == 0) {
            value = 0;  // -0 reads back as 0 through Qt's reader: write it so
        }
        // The shortest round-trip form of a double takes at most 24 characters, as in
        // -2.2250738585072014e-308, so 32 leave room to spare.
        std::array<char, 32> buffer{};
        const auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
        text_.append(buffer.data(), error == std::errc{} ? end : buffer.data());
    }

    void integer(std::int64_t value)
    {
        separate();
        // The longest 64-bit value, -9223372036854775808, has 20 characters.
        std::array<char, 24> buffer{};
        const auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
        text_.append(buffer.data(), error == std::errc{} ? end : buffer.data());
    }

    void boolean(bool value)
    {
        separate();
        text_ += value ? "true" : "false";
    }

    void string(const QString& value)
    {
        separate();
        static constexpr char hex[] = "0123456789abcdef";
        const QByteArray utf8 = value.toUtf8();
        text_ += '"';
        for (const char byte : utf8) {
            // Where char is signed, the bytes of a non-ASCII character are negative and would pass
            // the test for control characters, hence the unsigned copy.
            const auto code = static_cast<unsigned char>(byte);
            if (byte == '"' || byte == '\\') {
                text_ += '\\';
                text_ += byte;
            } else if (code < 0x20) {
                text_ += "\\u00";
                text_ += hex[code >> 4];
                text_ += hex[code & 0xF];
            } else {
                text_ += byte;
            }
        }
        text_ += '"';
    }

    // An empty list gives [], so the member is still present in the document.
    void numbers(const std::vector<double>& values)
    {
        beginArray();
        for (double value : values) {
            number(value);
        }
        endArray();
    }

    // Optional members are left out without a value.
    void optionalNumber(std::string_view name, const std::optional<double>& value)
    {
        // The test comes before key(), because a name once written has to be followed by a value.
        if (value) {
            key(name);
            number(*value);
        }
    }

private:
    void open(char bracket)
    {
        // The comma before a bracket concerns the enclosing container, so it is settled before
        // first_ is reset for the new one.
        separate();
        text_ += bracket;
        first_ = true;
    }
    void close(char bracket)
    {
        text_ += bracket;
        // The closed container was itself an element of its parent, so whatever follows needs a
        // comma, even after an empty one. This is why one flag serves all nesting depths.
        first_ = false;
    }
    // A comma before every element but the first of its container; none
    // between a member's name and its value.
    void separate()
    {
        // For {"a":1,"b":2}, key a finds first_ true and adds no comma, value 1 only clears
        // pendingValue_, and key b finds first_ false and adds the comma.
        if (pendingValue_) {
            pendingValue_ = false;
            return;
        }
        if (!first_) {
            text_ += ',';
        }
        first_ = false;
    }

    std::string text_;
    // True from an opening bracket until the first element is written.
    bool first_ = true;
    bool pendingValue_ = false;
    bool ok_ = true;
};

// Writes one element of the samples array. Absent optional readings leave no trace, whereas the
// two frequency lists are written even when empty.
void writeSample(JsonText& json, const StoredSample& sample)
{
    json.beginObject();
    json.key("ts");
    json.number(secondsSinceReferenceDate(sample.ts));
    json.key("elapsed");
    json.number(sample.elapsed);
    json.key("cpuPct");
    json.number(sample.cpuPct);
    json.key("gpuPct");
    json.number(sample.gpuPct);
    json.optionalNumber("cpuPowerW", sample.cpuPowerW);
    json.optionalNumber("gpuPowerW", sample.gpuPowerW);
    json.optionalNumber("nePowerW", sample.nePowerW);
    json.optionalNumber("cpuFreqGHz", sample.cpuFreqGHz);
    json.optionalNumber("gpuFreqGHz", sample.gpuFreqGHz);
    json.optionalNumber("eCoreTemp", sample.eCoreTemp);
    json.optionalNumber("pCoreTemp", sample.pCoreTemp);
    json.optionalNumber("gpuTemp", sample.gpuTemp);
    json.optionalNumber("pkgTemp", sample.pkgTemp);
    json.key("thermalState");
    json.string(sample.thermalState);
    json.key("pressureLevel");
    json.string(sample.pressureLevel);
    json.key("memUsedGB");
    json.number(sample.memUsedGB);
    json.key("memFreeGB");
    json.number(sample.memFreeGB);
    json.optionalNumber("batteryPct", sample.batteryPct);
    json.optionalNumber("systemPowerW", sample.systemPowerW);
    json.key("eClusterFreqs");
    json.numbers(sample.eClusterFreqs);
    json.key("pClusterFreqs");
    json.numbers(sample.pClusterFreqs);
    json.endObject();
}

}  // namespace

std::optional<QByteArray> write(const StoredTest& test)
{
    // About 540 bytes for a sample of a machine with twelve cores.
    JsonText json(1024 + test.samples.size() * 640);
    json.beginObject();
    if (test.testID) {
        json.key("testID");
        json.string(*test.testID);
    }
    json.key("chip");
    json.string(test.chip);
    json.key("model");
    json.string(test.model);
    json.key("hostName");
    json.string(test.hostName);
    json.key("cpuCoreCount");
    json.integer(test.cpuCoreCount);
    json.key("gpuCoreCount");
    json.integer(test.gpuCoreCount);
    if (test.gpuClusterCount) {
        json.key("gpuClusterCount");
        json.integer(*test.gpuClusterCount);
    }
    if (test.neCoreCount) {
        json.key("neCoreCount");
        json.integer(*test.neCoreCount);
    }
    json.key("totalMemoryGB");
    json.number(test.totalMemoryGB);
    json.key("operatingSystem");
    json.string(test.operatingSystem);
    json.key("startedAt");
    json.number(secondsSinceReferenceDate(test.startedAt));
    json.key("endedAt");
    json.number(secondsSinceReferenceDate(test.endedAt));
    json.key("durationSeconds");
    json.number(test.durationSeconds);
    json.optionalNumber("displayDurationSeconds", test.displayDurationSeconds);
    json.key("sampleCount");
    // The count comes from its own field and is not compared with the number of samples written
    // below.
    json.integer(test.sampleCount);
    json.key("peakCPU");
    json.number(test.peakCPU);
    json.key("avgCPU");
    json.number(test.avgCPU);
    json.key("peakGPU");
    json.number(test.peakGPU);
    if (test.completed) {
        json.key("completed");
        json.boolean(*test.completed);
    }
    json.key("samples");
    json.beginArray();
    for (const StoredSample& sample : test.samples) {
        writeSample(json, sample);
        // A failure cannot be undone by later samples, so the rest of a long test is not formatted
        // in vain.
        if (!json.ok()) {
            return std::nullopt;
        }
    }
    json.endArray();
    json.endObject();
    // Still needed after the loop: with no samples the check inside never runs, and a figure such
    // as peakCPU may have been the one that was not finite.
    if (!json.ok()) {
        return std::nullopt;
    }
    // Copies the bytes, since the string they lie in is destroyed on return.
    return QByteArray(json.text().data(), static_cast<qsizetype>(json.text().size()));
}

}  // namespace StoredJson
