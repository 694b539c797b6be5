// The reading of a stored test through Qt's JSON reader (the road for every
// document the fast reader declines), and the coding members of StoredTest,
// which lie here with the coding they hand over to.

#include "history/StoredJson.h"

#include <QCborValue>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QLatin1String>
#include <QTimeZone>

#include <algorithm>

#include "history/StabilityScore.h"
#include "history/StoredTest.h"

namespace StoredJson {

namespace {

// Reads members of Qt's JSON objects, keeping a flag instead of stopping at
// the first fault, so that a conversion reads straight through and the caller
// checks once.
class Reader {
public:
    bool ok() const { return ok_; }

    // A missing or null member clears the flag here, a value that is not a number clears it in
    // numberValue(). The 0 given back is then only a placeholder, so no result may be used before
    // ok() has been checked.
    double number(const QJsonObject& object, QLatin1String key)
    {
        const auto value = present(object, key);
        if (!value) {
            ok_ = false;
            return 0;
        }
        return numberValue(*value).value_or(0);
    }

    // Absence is allowed, a wrong form is not: a missing or null member gives nothing and leaves
    // the flag alone, while a text or a boolean in its place clears it.
    std::optional<double> optionalNumber(const QJsonObject& object, QLatin1String key)
    {
        const auto value = present(object, key);
        return value ? numberValue(*value) : std::nullopt;
    }

    std::int64_t integer(const QJsonObject& object, QLatin1String key)
    {
        const auto value = present(object, key);
        if (!value) {
            ok_ = false;
            return 0;
        }
        // integerValue() adds the demand for a whole number in the 64-bit range: 8 passes, 8.5
        // clears the flag.
        return integerValue(*value).value_or(0);
    }

    std::optional<std::int64_t> optionalInteger(const QJsonObject& object, QLatin1String key)
    {
        const auto value = present(object, key);
        return value ? integerValue(*value) : std::nullopt;
    }

    QString string(const QJsonObject& object, QLatin1String key)
    {
        const auto value = optionalString(object, key);
        // A wrong form or a NUL has already cleared the flag in optionalString(); this branch adds
        // the case that one lets pass, a missing or null member.
        if (!value) {
            ok_ = false;
            return {};
        }
        return *value;
    }

    std::optional<QString> optionalString(const QJsonObject& object, QLatin1String key)
    {
        const auto value = present(object, key);
        if (!value) {
            return std::nullopt;
        }
        if (!value->isString()) {
            ok_ = false;
            return std::nullopt;
        }
        QString text = value->toString();
        if (text.contains(QChar::Null)) {
            ok_ = false;  // a NUL cuts a text short wherever it is passed on
            return std::nullopt;
        }
        return text;
    }

    std::optional<bool> optionalBoolean(const QJsonObject& object, QLatin1String key)
    {
        const auto value = present(object, key);
        if (!value) {
            return std::nullopt;
        }
        // A stored 0 or 1 is a number to Qt, not a boolean, and clears the flag.
        if (!value->isBool()) {
            ok_ = false;
            return std::nullopt;
        }
        return value->toBool();
    }

    QDateTime date(const QJsonObject& object, QLatin1String key)
    {
        const double seconds = number(object, key);
        // The flag covers everything read so far, not just this number. After any earlier fault
        // the date stays null, and a placeholder 0 is never converted into a real moment.
        if (!ok_) {
            return {};
        }
        const auto date = dateFromSecondsSinceReferenceDate(seconds);
        if (!date) {
            ok_ = false;
            return {};
        }
        return *date;
    }

    QJsonArray array(const QJsonObject& object, QLatin1String key)
    {
        const auto value = present(object, key);
        // An empty array is a valid value and passes; a missing, null or differently formed member
        // clears the flag.
        if (!value || !value->isArray()) {
            ok_ = false;
            return {};
        }
        return value->toArray();
    }

    std::vector<double> numbers(const QJsonObject& object, QLatin1String key)
    {
        const QJsonArray values = array(object, key);
        std::vector<double> result;
        result.reserve(static_cast<std::size_t>(values.size()));
        for (const QJsonValue value : values) {
            const auto number = numberValue(value);
            // One element that is not a number, null included, drops the whole list; numberValue()
            // has already cleared the flag, so the empty list cannot pass for a stored one.
            if (!number) {
                return {};
            }
            result.push_back(*number);
        }
        return result;
    }

private:
    // The member's value, or nothing when it is missing or null.
    static std::optional<QJsonValue> present(const QJsonObject& object, QLatin1String key)
    {
        // Qt gives an undefined value for a key the object lacks. Folding that together with null
        // makes a null testID read the same as no testID, and makes a null chip fail the same as a
        // missing one.
        const QJsonValue value = object.value(key);
        if (value.isUndefined() || value.isNull()) {
            return std::nullopt;
        }
        return value;
    }

    std::optional<double> numberValue(const QJsonValue& value)
    {
        // Qt's reader refuses NaN and numbers too large for a double, so
        // every number it gives is finite.
        if (!value.isDouble()) {
            ok_ = false;
            return std::nullopt;
        }
        return value.toDouble();
    }

    std::optional<std::int64_t> integerValue(const QJsonValue& value)
    {
        // Qt's reader keeps a whole number in the 64-bit range as an integer;
        // what it kept as a double is a fraction or lies beyond that range.
        const QCborValue number = QCborValue::fromJsonValue(value);
        // Taking the integer directly keeps every digit. Through a double, 9007199254740993 (2^53
        // + 1) would come out as 9007199254740992.
        if (number.isInteger()) {
            return number.toInteger();
        }
        constexpr double pastHighest = 9223372036854775808.0;
        const double candidate = number.toDouble();
        if (!number.isDouble() || candidate != std::trunc(candidate) || !(std::fabs(candidate) < pastHighest)) {
            ok_ = false;
            return std::nullopt;
        }
        return static_cast<std::int64_t>(candidate);
    }

    bool ok_ = true;
};

// The reader is the one used for the test's own members, and its flag is never set back. A sample
// made after a fault holds placeholders, so the caller must check ok() before using it.
StoredSample sampleFromJson(const QJsonObject& object, Reader& reader)
{
    return StoredSample{
        .ts = reader.date(object, QLatin1String("ts")),
        .elapsed = reader.number(object, QLatin1String("elapsed")),
        .cpuPct = reader.number(object, QLatin1String("cpuPct")),
        .gpuPct = reader.number(object, QLatin1String("gpuPct")),
        .cpuPowerW = reader.optionalNumber(object, QLatin1String("cpuPowerW")),
        .gpuPowerW = reader.optionalNumber(object, QLatin1String("gpuPowerW")),
        .nePowerW = reader.optionalNumber(object, QLatin1String("nePowerW")),
        .cpuFreqGHz = reader.optionalNumber(object, QLatin1String("cpuFreqGHz")),
        .gpuFreqGHz = reader.optionalNumber(object, QLatin1String("gpuFreqGHz")),
        .eCoreTemp = reader.optionalNumber(object, QLatin1String("eCoreTemp")),
        .pCoreTemp = reader.optionalNumber(object, QLatin1String("pCoreTemp")),
        .gpuTemp = reader.optionalNumber(object, QLatin1String("gpuTemp")),
        .pkgTemp = reader.optionalNumber(object, QLatin1String("pkgTemp")),
        .thermalState = reader.string(object, QLatin1String("thermalState")),
        .pressureLevel = reader.string(object, QLatin1String("pressureLevel")),
        .memUsedGB = reader.number(object, QLatin1String("memUsedGB")),
        .memFreeGB = reader.number(object, QLatin1String("memFreeGB")),
        .batteryPct = reader.optionalNumber(object, QLatin1String("batteryPct")),
        .systemPowerW = reader.optionalNumber(object, QLatin1String("systemPowerW")),
        .eClusterFreqs = reader.numbers(object, QLatin1String("eClusterFreqs")),
        .pClusterFreqs = reader.numbers(object, QLatin1String("pClusterFreqs")),
    };
}

bool inRange(double value, double lowest, double highest)
{
    return value >= lowest && value <= highest;  // false for NaN
}

bool elapsedInRange(double seconds)
{
    return inRange(seconds, -maximumElapsedSeconds, maximumElapsedSeconds);
}

// An absent count passes, so required and optional counts share this check. The ends are included:
// 0 and 2147483647 pass, -1 and 2147483648 do not.
bool countInRange(std::optional<std::int64_t> count)
{
    return !count || (*count >= 0 && *count <= maximumCount);
}

}  // namespace

bool withinRange(const StoredTest& test)
{
    // The fast reader applies this same check, so a limit changed here moves both roads together.
    // An absent display duration counts as 0, which is in range. The sample count is checked for
    // its range only, not against the number of samples stored.
    return elapsedInRange(test.durationSeconds) && elapsedInRange(test.displayDurationSeconds.value_or(0)) &&
           countInRange(test.sampleCount) && countInRange(test.cpuCoreCount) && countInRange(test.gpuCoreCount) &&
           countInRange(test.gpuClusterCount) && countInRange(test.neCoreCount) &&
           inRange(test.totalMemoryGB, 0, maximumMemoryGB);
}

bool withinRange(const StoredSample& sample)
{
    return elapsedInRange(sample.elapsed);
}

// Parses the whole document into Qt's tree, converts the root members, then the samples one by
// one. A single fault anywhere refuses the whole test; no partial result is given back.
std::optional<StoredTest> readWithQt(const QByteArray& bytes)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        return std::nullopt;
    }
    const QJsonObject root = document.object();
    Reader reader;
    StoredTest test{
        .testID = reader.optionalString(root, QLatin1String("testID")),
        .chip = reader.string(root, QLatin1String("chip")),
        .model = reader.string(root, QLatin1String("model")),
        .hostName = reader.string(root, QLatin1String("hostName")),
        .cpuCoreCount = reader.integer(root, QLatin1String("cpuCoreCount")),
        .gpuCoreCount = reader.integer(root, QLatin1String("gpuCoreCount")),
        .gpuClusterCount = reader.optionalInteger(root, QLatin1String("gpuClusterCount")),
        .neCoreCount = reader.optionalInteger(root, QLatin1String("neCoreCount")),
        .totalMemoryGB = reader.number(root, QLatin1String("totalMemoryGB")),
        .operatingSystem = reader.string(root, QLatin1String("operatingSystem")),
        .startedAt = reader.date(root, QLatin1String("startedAt")),
        .endedAt = reader.date(root, QLatin1String("endedAt")),
        .durationSeconds = reader.number(root, QLatin1String("durationSeconds")),
        .displayDurationSeconds = reader.optionalNumber(root, QLatin1String("displayDurationSeconds")),
        .sampleCount = reader.integer(root, QLatin1String("sampleCount")),
        .peakCPU = reader.number(root, QLatin1String("peakCPU")),
        .avgCPU = reader.number(root, QLatin1String("avgCPU")),
        .peakGPU = reader.number(root, QLatin1String("peakGPU")),
        .completed = reader.optionalBoolean(root, QLatin1String("completed")),
        .samples = {},
    };
    // Read before the check below, so that a missing samples array is caught by the same look at
    // the flag.
    const QJsonArray storedSamples = reader.array(root, QLatin1String("samples"));
    if (!reader.ok() || !withinRange(test)) {
        return std::nullopt;
    }
    // Sized by the array actually present, not by the stored sampleCount, which need not agree
    // with it.
    test.samples.reserve(static_cast<std::size_t>(storedSamples.size()));
    for (const QJsonValue value : storedSamples) {
        if (!value.isObject()) {
            return std::nullopt;
        }
        test.samples.push_back(sampleFromJson(value.toObject(), reader));
        if (!reader.ok() || !withinRange(test.samples.back())) {
            return std::nullopt;
        }
    }
    return test;
}

}  // namespace StoredJson

namespace {

// One stored sample into the stability series: the same figures as the
// score of the sample that makeMetricSample() rebuilds, without building it.
void addToStability(StabilitySeries& series, const StoredSample& sample)
{
    // Frequencies of 3.0, 0.05 and 4.0 give (3.0 + 4.0) / 2 = 3.5: the idle core counts neither in
    // the sum nor in the divisor. They are added in stored order, because another order could
    // change the last bit of the sum.
    ActiveCoreMean pCore;
    for (double frequency : sample.pClusterFreqs) {
        pCore.add(frequency);
    }
    ActiveCoreMean eCore;
    for (double frequency : sample.eClusterFreqs) {
        eCore.add(frequency);
    }
    // With no core above 0.1 GHz a mean is passed on as absent, not as 0.
    series.add(pCore.value(), eCore.value(), sample.gpuFreqGHz, sample.nePowerW);
}

}  // namespace

std::optional<QByteArray> StoredTest::encode() const
{
    return StoredJson::write(*this);
}

std::optional<StoredTest> StoredTest::decode(const QByteArray& bytes)
{
    // A decline is not yet a failure, since the fast reader also declines valid documents, such as
    // one with an escape in a text. A damaged document is therefore tried on both roads before
    // nothing is given back.
    if (auto test = StoredJson::readFast(bytes)) {
        return test;
    }
    return StoredJson::readWithQt(bytes);
}

std::optional<ReportData> StoredTest::decodeReport(const QByteArray& bytes,
                                                   const NeuralEngineCoreLookup& neuralEngineCores)
{
    // Filled by the fast reader while it runs. If it declines part way, these samples are left
    // unused and the report comes wholly from the second road.
    std::vector<MetricSample> samples;
    // A sample takes well over 100 bytes of text: room for the stored count
    // within what the document can hold.
    const auto expect = [&samples, limit = std::size_t(bytes.size()) / 100](std::int64_t count) {
        // The count arrives before withinRange() has seen it, so it may be negative or far too
        // large; a negative one would become a huge size. For a document of 50,000 bytes claiming
        // 2,000,000,000 samples, room is made for 500. This is only capacity, and the list still
        // grows if more samples come.
        if (count > 0) {
            samples.reserve(std::min(std::size_t(count), limit));
        }
    };
    // The fast reader reuses one sample object throughout, so the conversion must happen within
    // the call; a kept reference would show later samples.
    const auto add = [&samples](const StoredSample& sample) { samples.push_back(sample.makeMetricSample()); };
    if (auto test = StoredJson::readFast(bytes, add, expect)) {
        ReportData report = test->makeReportData(neuralEngineCores);
        // The test from this road has no samples of its own, so the converted ones are put in
        // after the report is made.
        report.samples = std::move(samples);
        return report;
    }
    // Here the test still holds its samples when the report is made, so nothing is added
    // afterwards.
    if (auto test = StoredJson::readWithQt(bytes)) {
        return test->makeReportData(neuralEngineCores);
    }
    return std::nullopt;
}

std::optional<StoredTestOverview> StoredTestOverview::decode(const QByteArray& bytes)
{
    StabilitySeries series;
    // Each sample goes into the score as it is read and is not kept, so a listing need not hold a
    // test's samples in memory on this road.
    const auto add = [&series](const StoredSample& sample) { addToStability(series, sample); };
    if (auto test = StoredJson::readFast(bytes, add)) {
        return StoredTestOverview{.test = std::move(*test), .stabilityPercent = series.result().overall()};
    }
    auto test = StoredJson::readWithQt(bytes);
    if (!test) {
        return std::nullopt;
    }
    // A fresh series is needed: the first one may already hold samples from before the decline. If
    // the fast reader stopped after 500 of 1000 samples, going on with it would score 1500.
    StabilitySeries all;
    all.reserve(test->samples.size());
    for (const StoredSample& sample : test->samples) {
        addToStability(all, sample);
    }
    // Done only after the loop has scored them, so that both roads give back a test without
    // samples.
    test->samples.clear();
    return StoredTestOverview{.test = std::move(*test), .stabilityPercent = all.result().overall()};
}
