/*
 * Turns the output of powermetrics, property lists separated by NUL bytes, into averaged readings.
 * parse decodes every piece and parseLast just the final one; both pass the decoded samples to
 * snapshotOf, where a Flattener walks each tree and hands pairs of lower-cased key path and value
 * to one Classifier. The Classifier sorts a value by the words in its path and by its size, and
 * the means are formed at the end. The walk borrows its nodes from the trees, so the decoded
 * samples must stay alive until it is over.
 */
#include "Telemox/PowermetricsParser.h"

#include <array>
#include <charconv>
#include <cstdlib>
#include <locale.h>
#include <optional>
#include <vector>

#include "Base/ClassicLocale.h"
#include "Base/Plist.h"
#include "UnicodeText.h"

namespace telemox {

namespace plist = base::plist;

namespace {

// The members a sensor record names its reading, its label and its unit by,
// each list searched in this order.
constexpr std::array<const char*, 11> valueKeys = {
    "value", "reading", "current", "measurement", "average", "avg", "temperature", "temp", "freq", "frequency", "power",
};
constexpr std::array<const char*, 8> nameKeys = {
    "name", "description", "desc", "label", "title", "sensor", "type", "id",
};
constexpr std::array<const char*, 2> unitKeys = {"unit", "units"};

// The members by which an element of a frequency-state table carries how long
// the state was in use.
constexpr std::array<std::string_view, 2> residencyKeys = {"used_ns", "used_ratio"};

// Words of a key's last part that make it a time or a ratio rather than a frequency.
constexpr std::array<std::string_view, 13> timeOrRatioWords = {
    "ns", "us", "ms", "sec", "secs", "seconds", "time", "duration", "ratio", "fraction", "percent", "pct", "residency",
};
constexpr std::array<std::string_view, 4> frequencyUnitWords = {"hz", "khz", "mhz", "ghz"};

bool contains(std::string_view text, std::string_view part) noexcept
{
    return text.find(part) != std::string_view::npos;
}

template <std::size_t N> bool containsAny(std::string_view text, const std::array<std::string_view, N>& parts) noexcept
{
    for (const std::string_view part : parts) {
        if (contains(text, part)) {
            return true;
        }
    }
    return false;
}

// Step 1: the samples of the output, cut at every NUL, empty pieces dropped.
std::vector<std::string_view> splitSamples(std::string_view data)
{
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    // The bound is inclusive because start equals the size after a closing NUL; that pass finds an
    // empty piece and drops it. "A\0\0B" yields A and B. The views point into the caller's bytes.
    while (start <= data.size()) {
        std::size_t end = data.find('\0', start);
        if (end == std::string_view::npos) {
            end = data.size();
        }
        if (end > start) {
            pieces.push_back(data.substr(start, end - start));
        }
        start = end + 1;
    }
    return pieces;
}

// The number counts from one over the non-empty pieces, so in "A\0\0B" an unreadable B is reported
// as sample 2.
PropertyListDecodingError decodingError(std::size_t pieceIndex)
{
    return PropertyListDecodingError{"powermetrics sample " + std::to_string(pieceIndex + 1) +
                                     " is not a readable property list."};
}

// A whole text read as a floating-point number in the C locale: no leading
// white space, nothing left over.
std::optional<double> readWholeNumber(const std::string& text)
{
    const locale_t cLocale = base::classicLocale();
    if (text.empty() || cLocale == static_cast<locale_t>(nullptr)) {
        return std::nullopt;
    }
    // strtod_l would skip leading white space silently, so it is refused here; the range from tab
    // to carriage return also covers line feed, vertical tab and form feed.
    const unsigned char first = static_cast<unsigned char>(text.front());
    if (first == ' ' || (first >= '\t' && first <= '\r')) {
        return std::nullopt;
    }
    char* end = nullptr;
    const double value = strtod_l(text.c_str(), &end, cLocale);
    // The conversion must consume the full size: "45 C" stops after 45 and is refused, and so is a
    // text with a NUL inside. An exponent is accepted, so "1e3" gives 1000.
    if (end != text.c_str() + text.size()) {
        return std::nullopt;
    }
    return value;
}

bool isDigit(char c) noexcept
{
    return c >= '0' && c <= '9';
}

std::size_t digitsEnd(std::string_view text, std::size_t from) noexcept
{
    while (from < text.size() && isDigit(text[from])) {
        ++from;
    }
    return from;
}

// The leftmost match of [-+]?[0-9]*[.,]?[0-9]+ in the text, as a regular
// expression engine with backtracking finds it.
std::optional<std::string_view> leftmostNumberMatch(std::string_view text) noexcept
{
    // Tries each start in turn. A sign with no number behind it is given up, so "-x 45,5 C" moves
    // on and matches "45,5".
    for (std::size_t begin = 0; begin < text.size(); ++begin) {
        std::size_t cursor = begin;
        if (text[cursor] == '-' || text[cursor] == '+') {
            ++cursor;
        }
        const std::size_t integerEnd = digitsEnd(text, cursor);
        const bool separator = integerEnd < text.size() && (text[integerEnd] == '.' || text[integerEnd] == ',');
        // A separator counts only with a digit behind it: "1.2.3" gives "1.2", while "12." falls
        // through to the plain digits "12". Digits in front of the separator may be missing, so
        // "-.5" matches whole.
        if (separator && integerEnd + 1 < text.size() && isDigit(text[integerEnd + 1])) {
            return text.substr(begin, digitsEnd(text, integerEnd + 1) - begin);
        }
        if (integerEnd > cursor) {
            return text.substr(begin, integerEnd - begin);
        }
    }
    return std::nullopt;
}

// Step 5: the numeric reading of a value.
std::optional<double> numericValue(plist_t value)
{
    if (auto number = plist::numberValue(value)) {
        return number;
    }
    const auto text = plist::stringValue(value);
    if (!text) {
        return std::nullopt;
    }
    // The whole text goes first because the pattern search knows no exponents: it would cut "1e3"
    // down to "1".
    if (auto whole = readWholeNumber(*text)) {
        return whole;
    }
    const auto match = leftmostNumberMatch(*text);
    if (!match) {
        return std::nullopt;
    }
    std::string candidate(*match);
    // The C locale takes only a point as decimal separator, so the "45,5" found in "45,5 C" has to
    // become "45.5" before it is read.
    for (char& c : candidate) {
        if (c == ',') {
            c = '.';
        }
    }
    return readWholeNumber(candidate);
}

// The trimmed text of a member, when it is a text that is not empty once trimmed.
std::optional<std::string> nonEmptyText(plist_t dictionary, const char* key)
{
    const auto text = plist::stringValue(plist::member(dictionary, key));
    if (!text) {
        return std::nullopt;
    }
    const std::string_view trimmed = telemox::unicode::trimmed(*text);
    if (trimmed.empty()) {
        return std::nullopt;
    }
    // Copied because the trimmed view must not outlive the local text.
    return std::string(trimmed);
}

template <std::size_t N>
std::optional<std::string> firstNonEmptyText(plist_t dictionary, const std::array<const char*, N>& keys)
{
    for (const char* key : keys) {
        if (auto text = nonEmptyText(dictionary, key)) {
            return text;
        }
    }
    return std::nullopt;
}

// Lower-cases the text, turns each run of other characters into one hyphen and trims the hyphens
// at both ends: "GPU Die (Max)" becomes "gpu-die-max". A text without letters or digits becomes
// "metric", so the result is never empty.
std::string slug(std::string_view text)
{
    const std::string lower = telemox::unicode::lowercased(text);
    std::string result;
    result.reserve(lower.size());
    std::size_t offset = 0;
    while (offset < lower.size()) {
        const std::size_t scalarBegin = offset;
        // nextScalar moves offset past the character, and the bytes in between are copied
        // together, which keeps multi-byte characters intact.
        const char32_t scalar = telemox::unicode::nextScalar(lower, offset);
        if (telemox::unicode::isAlphanumeric(scalar)) {
            result.append(lower, scalarBegin, offset - scalarBegin);
        } else if (result.empty() || result.back() != '-') {
            result.push_back('-');
        }
    }
    const std::size_t first = result.find_first_not_of('-');
    if (first == std::string::npos) {
        return "metric";
    }
    return result.substr(first, result.find_last_not_of('-') - first + 1);
}

bool namesCelsius(std::string_view lowerUnit) noexcept
{
    // Substring tests: any unit with a "c" in it counts, as °C and degC do.
    return contains(lowerUnit, "c") || contains(lowerUnit, "celsius") || contains(lowerUnit, "deg");
}

// The returned word goes into the key path, where the classifier looks for it; the value itself is
// not rescaled. The order of the tests matters: "ghz" contains "hz" and has to be tried first.
std::string normalizedUnit(std::string_view unit)
{
    const std::string lower = telemox::unicode::lowercased(unit);
    if (namesCelsius(lower)) {
        return "celsius";
    }
    if (contains(lower, "ghz")) {
        return "ghz";
    }
    if (contains(lower, "hz")) {
        return "hz";
    }
    if (contains(lower, "w") || contains(lower, "watt")) {
        return "watts";
    }
    return slug(unit);
}

// Gives a nameless Celsius record a label taken from its path, since labelledEntry drops records
// without one. A missing unit counts as an empty text, which does not name Celsius. The GPU test
// comes first, so a path such as "gpu.cluster" is labelled as GPU and not as CPU.
std::optional<std::string> inferredTemperatureLabel(std::string_view lowerPath, const std::optional<std::string>& unit)
{
    if (!namesCelsius(telemox::unicode::lowercased(unit.value_or(std::string())))) {
        return std::nullopt;
    }
    if (contains(lowerPath, "gpu")) {
        return "gpu temperature";
    }
    if (contains(lowerPath, "cpu") || contains(lowerPath, "cluster")) {
        return "cpu temperature";
    }
    if (contains(lowerPath, "smc") || contains(lowerPath, "thermal") || contains(lowerPath, "soc")) {
        return "soc temperature";
    }
    return std::nullopt;
}

struct LabelledEntry {
    std::string keyPath;
    // Borrowed from the sample's tree.
    plist_t value = nullptr;
};

// Step 4: the extra pair of a sensor record {value, name, unit}.
std::optional<LabelledEntry> labelledEntry(plist_t dictionary, std::string_view lowerPath)
{
    plist_t value = nullptr;
    for (const char* key : valueKeys) {
        plist_t member = plist::member(dictionary, key);
        // A member without a readable number is passed over and the search goes on: with "value"
        // set to "n/a" and "temp" set to 48, "temp" is chosen.
        if (member != nullptr && numericValue(member)) {
            value = member;
            break;
        }
    }
    if (value == nullptr) {
        return std::nullopt;
    }
    const std::optional<std::string> unit = firstNonEmptyText(dictionary, unitKeys);
    std::optional<std::string> label = firstNonEmptyText(dictionary, nameKeys);
    if (!label) {
        label = inferredTemperatureLabel(lowerPath, unit);
    }
    if (!label) {
        return std::nullopt;
    }
    // A record at "sensors[0]" with name "GPU Die", value 55 and unit "C" gets the path
    // "sensors[0].gpu-die.celsius". For a record at the root the path is empty and no dot is put
    // in front.
    LabelledEntry entry{std::string(lowerPath), value};
    if (!entry.keyPath.empty()) {
        entry.keyPath += '.';
    }
    entry.keyPath += slug(*label);
    if (unit) {
        entry.keyPath += '.';
        entry.keyPath += normalizedUnit(*unit);
    }
    return entry;
}

// Judges the unit by the size of the value: 2064000000 gives 2.064, 3204 gives 3.204 and 3.2 stays
// as it is. Values above 10 and up to 100, those below 0.1 (zero and negative ones included) and
// NaN fit no range and give nothing.
std::optional<double> frequencyInGHz(double value) noexcept
{
    if (value > 100'000'000.0) {
        return value / 1'000'000'000.0;  // Hz
    }
    if (value > 100.0) {
        return value / 1000.0;  // MHz
    }
    if (value >= 0.1 && value <= 10.0) {
        return value;  // GHz
    }
    return std::nullopt;
}

// True when the last part of a key path names a frequency ("freq_hz",
// "frequency", "gpu-clock", or a unit such as "ghz") and not a time or a
// ratio ("used_ns", "freq_ratio").
bool lastPartNamesFrequency(std::string_view path, bool clockCounts)
{
    const std::size_t dot = path.rfind('.');
    std::string_view part = dot == std::string_view::npos ? path : path.substr(dot + 1);
    // Removes array indices from the end, so "gpu.freq_hz[3][0]" is judged by "freq_hz".
    while (!part.empty() && part.back() == ']') {
        const std::size_t open = part.rfind('[');
        if (open == std::string_view::npos) {
            break;
        }
        part = part.substr(0, open);
    }

    bool namesFrequency = contains(part, "freq") || (clockCounts && contains(part, "clock"));
    std::size_t wordBegin = 0;
    while (wordBegin < part.size()) {
        std::size_t wordEnd = wordBegin;
        auto isWordByte = [](char c) {
            const auto byte = static_cast<unsigned char>(c);
            return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || byte >= 0x80;
        };
        while (wordEnd < part.size() && isWordByte(part[wordEnd])) {
            ++wordEnd;
        }
        const std::string_view word = part.substr(wordBegin, wordEnd - wordBegin);
        // Words are compared whole, so the "ns" inside "sensors" does no harm while "used_ns" is
        // refused. One such word settles the matter whatever else the part says: "freq_ratio" is
        // no frequency although it contains "freq".
        for (const std::string_view timeOrRatio : timeOrRatioWords) {
            if (word == timeOrRatio) {
                return false;
            }
        }
        for (const std::string_view unit : frequencyUnitWords) {
            namesFrequency = namesFrequency || word == unit;
        }
        // Steps over the separator. Two separators in a row give an empty word, which equals none
        // of the listed ones.
        wordBegin = wordEnd + 1;
    }
    return namesFrequency;
}

bool isTemperatureKey(std::string_view path) noexcept
{
    return contains(path, "temp") || contains(path, "temperature") || contains(path, "die") ||
           contains(path, "celsius");
}

bool isCPUTemperatureKey(std::string_view path) noexcept
{
    return isTemperatureKey(path) && (contains(path, "cpu") || contains(path, "cluster") || contains(path, "ecpu") ||
                                      contains(path, "pcpu") || contains(path, "e-core") || contains(path, "p-core"));
}

// Both bounds are included. The lower one keeps out zeros, and a NaN fails both comparisons.
bool isTemperatureReading(double value) noexcept
{
    return value >= 10.0 && value <= 130.0;
}

std::optional<double> mean(const std::vector<double>& readings) noexcept
{
    // No readings means no value; dividing zero by zero would give a NaN instead.
    if (readings.empty()) {
        return std::nullopt;
    }
    double sum = 0;
    for (const double reading : readings) {
        sum += reading;
    }
    return sum / static_cast<double>(readings.size());
}

// Step 6: sorts the flattened pairs into the readings of each kind.
class Classifier {
public:
    void add(std::string_view path, plist_t value, bool inResidencyElement)
    {
        // The first text found under a path with "thermal" is kept, also across later samples of
        // the same parse. The value is still tried as a number afterwards; a text such as
        // "Nominal" holds none and ends there.
        if (!thermalPressure_ && contains(path, "thermal")) {
            if (auto text = plist::stringValue(value)) {
                thermalPressure_ = std::move(text);
            }
        }
        const auto reading = numericValue(value);
        if (!reading) {
            return;
        }
        // An element of a frequency-state table names a state, not the current speed. Averaging
        // these would count each state alike, however long it was in use. Temperatures and powers
        // in such an element still count.
        if (!inResidencyElement) {
            addFrequency(path, *reading);
        }
        addTemperature(path, *reading);
        addPower(path, *reading);
    }

    // Step 7.
    PrivilegedTelemetrySnapshot snapshot() const
    {
        PrivilegedTelemetrySnapshot result;
        result.averageCPUFrequencyGHz = mean(cpuFrequencies_);
        result.averageGPUFrequencyGHz = mean(gpuFrequencies_);
        result.averageCPUTemperatureC = mean(cpuTemperatures_);
        result.averageGPUTemperatureC = mean(gpuTemperatures_);
        // Without a reading of its own, the SoC temperature is the mean of all accepted
        // temperatures, CPU and GPU ones included.
        result.socTemperatureC = socTemperatures_.empty() ? mean(allTemperatures_) : mean(socTemperatures_);
        result.cpuPowerWatts = mean(cpuPowers_);
        result.gpuPowerWatts = mean(gpuPowers_);
        result.thermalPressure = thermalPressure_;
        return result;
    }

private:
    void addFrequency(std::string_view path, double v)
    {
        // The word may stand anywhere in the path, but the last part must name a frequency too:
        // "cpu.freq_hz.count" is refused because of "count". A GPU path may say "clock" instead of
        // "freq". A path that names both CPU and GPU feeds both lists.
        const bool namesFrequency = contains(path, "freq");  // "frequency" contains it too
        if ((contains(path, "cpu") || contains(path, "cluster")) && namesFrequency &&
            lastPartNamesFrequency(path, false)) {
            if (auto ghz = frequencyInGHz(v)) {
                cpuFrequencies_.push_back(*ghz);
            }
        }
        if (contains(path, "gpu") && (namesFrequency || contains(path, "clock")) &&
            lastPartNamesFrequency(path, true)) {
            if (auto ghz = frequencyInGHz(v)) {
                gpuFrequencies_.push_back(*ghz);
            }
        }
    }

    void addTemperature(std::string_view path, double v)
    {
        if (!isTemperatureKey(path) || !isTemperatureReading(v)) {
            return;
        }
        // Every accepted temperature is recorded here before the sorting, because snapshot falls
        // back on this list. One reading can enter several lists: "gpu.die_temp" counts as both
        // GPU and SoC.
        allTemperatures_.push_back(v);
        if (isCPUTemperatureKey(path)) {
            cpuTemperatures_.push_back(v);
        }
        if (contains(path, "gpu")) {
            gpuTemperatures_.push_back(v);
        }
        if (contains(path, "soc") || contains(path, "die") || contains(path, "package") || contains(path, "system")) {
            socTemperatures_.push_back(v);
        }
    }

    void addPower(std::string_view path, double v)
    {
        if (!contains(path, "power") || !(v > 0)) {  // a NaN is no reading either
            return;
        }
        if (contains(path, "cpu")) {
            // Powers are taken as milliwatts, so 1500 is stored as 1.5. Zero was dropped above, so
            // a part that only ever reports zero has no power value rather than 0.
            cpuPowers_.push_back(v / 1000.0);
        }
        if (contains(path, "gpu")) {
            gpuPowers_.push_back(v / 1000.0);
        }
    }

    std::vector<double> cpuFrequencies_;
    std::vector<double> gpuFrequencies_;
    std::vector<double> allTemperatures_;
    std::vector<double> cpuTemperatures_;
    std::vector<double> gpuTemperatures_;
    std::vector<double> socTemperatures_;
    std::vector<double> cpuPowers_;
    std::vector<double> gpuPowers_;
    std::optional<std::string> thermalPressure_;
};

// Step 3: flattens a sample into (key path, value) pairs and hands each to the
// classifier in order. The walk keeps its own stack; decoding has already
// bounded the nesting.
class Flattener {
public:
    // Keeps a reference, so the classifier must outlive the flattener.
    explicit Flattener(Classifier& classifier)
        : classifier_(classifier)
    {}

    void flatten(plist_t root)
    {
        // The loop ends with an empty stack, so clearing the path is enough to make the flattener
        // ready for the next sample.
        path_.clear();
        enter(root, false, false);
        while (!stack_.empty()) {
            Container& top = stack_.back();
            // The position advances before any descent, so this container resumes with its next
            // child once the nested one has been popped.
            const std::size_t index = top.next++;
            const std::size_t count = top.isDictionary ? top.members.size() : top.elements.size();
            if (index >= count) {
                stack_.pop_back();
                continue;
            }
            // Cuts off whatever the previous child and its descendants appended, leaving this
            // container's own path.
            path_.resize(top.pathLength);
            plist_t child = nullptr;
            if (top.isDictionary) {
                // Keys are joined by dots and indices are appended directly, as in
                // "processor.clusters[0].freq_hz"; a key of the root gets no leading dot.
                if (!path_.empty()) {
                    path_ += '.';
                }
                path_ += top.members[index].first;
                child = top.members[index].second;
            } else {
                // A 64-bit index has at most 20 digits, so the conversion always fits.
                char digits[24];
                const auto written = std::to_chars(std::begin(digits), std::end(digits), index);
                path_ += '[';
                path_.append(digits, written.ptr);
                path_ += ']';
                child = top.elements[index];
            }
            // Children inherit the mark, so frequencies nested deeper inside a table element are
            // held back as well.
            const bool inResidencyElement = top.inResidencyElement;
            const bool isElement = !top.isDictionary;
            if (plist::isDictionary(child) || plist::isArray(child)) {
                enter(child, inResidencyElement, isElement);  // invalidates `top`
            } else {
                classifier_.add(path_, child, inResidencyElement);
            }
        }
    }

private:
    struct Container {
        bool isDictionary = false;
        bool inResidencyElement = false;
        // The length of path_ on entry, to which the path is cut back before each child.
        std::size_t pathLength = 0;
        std::size_t next = 0;
        std::vector<std::pair<std::string, plist_t>> members;  // keys lower-cased
        std::vector<plist_t> elements;
    };

    // Starts a dictionary or an array at the current path; a dictionary first
    // yields its labelled entry.
    void enter(plist_t node, bool inResidencyElement, bool isArrayElement)
    {
        Container container;
        container.pathLength = path_.size();
        if (plist::isDictionary(node)) {
            container.isDictionary = true;
            container.members = plist::members(node);
            for (auto& member : container.members) {
                // The classifier searches for lower-case words only, so the keys have to be
                // lowered before they enter the path.
                member.first = telemox::unicode::lowercased(member.first);
                // Only a dictionary that sits directly in an array can be recognised as a table
                // element; the same keys in any other dictionary set no mark. This is settled
                // before the labelled entry is handed over, so that the entry carries the mark
                // too.
                if (isArrayElement) {
                    for (const std::string_view key : residencyKeys) {
                        inResidencyElement = inResidencyElement || member.first == key;
                    }
                }
            }
            // This pair comes on top of the plain members: the walk still visits each of them
            // under its own key, such as "sensors[0].value".
            if (auto entry = labelledEntry(node, path_)) {
                classifier_.add(entry->keyPath, entry->value, inResidencyElement);
            }
        } else {
            container.elements = plist::elements(node);
        }
        container.inResidencyElement = inResidencyElement;
        stack_.push_back(std::move(container));
    }

    Classifier& classifier_;
    std::string path_;
    std::vector<Container> stack_;
};

// One classifier serves all samples, so readings are pooled: a sample with three CPU temperatures
// weighs three times as much in that mean as a sample with one.
PrivilegedTelemetrySnapshot snapshotOf(const std::vector<plist::Node>& samples)
{
    Classifier classifier;
    Flattener flattener(classifier);
    for (const plist::Node& sample : samples) {
        flattener.flatten(sample.get());
    }
    return classifier.snapshot();
}

// A view, not a copy; the pieces cut from it are valid only as long as the caller's data.
std::string_view asText(std::span<const std::uint8_t> data) noexcept
{
    return {reinterpret_cast<const char*>(data.data()), data.size()};
}

}  // namespace

PowermetricsParseResult PowermetricsParser::parse(std::span<const std::uint8_t> data) const noexcept
{
    const std::vector<std::string_view> pieces = splitSamples(asText(data));
    std::vector<plist::Node> samples;
    for (std::size_t index = 0; index < pieces.size(); ++index) {
        plist::Node root = plist::parse(pieces[index]);
        // One unreadable piece fails the whole parse, even when other samples are good.
        if (!root) {
            return unexpected(PowermetricsParseError(decodingError(index)));
        }
        // A readable piece whose root is not a dictionary is skipped without an error; the parse
        // fails only when no dictionary is left. Skipped pieces still count in the number that
        // decodingError reports.
        if (plist::isDictionary(root.get())) {
            samples.push_back(std::move(root));
        }
    }
    if (samples.empty()) {
        return unexpected(PowermetricsParseError(PowermetricsError::malformedOutput()));
    }
    return snapshotOf(samples);
}

PowermetricsParseResult PowermetricsParser::parseLast(std::span<const std::uint8_t> data) const noexcept
{
    const std::vector<std::string_view> pieces = splitSamples(asText(data));
    if (pieces.empty()) {
        return unexpected(PowermetricsParseError(PowermetricsError::malformedOutput()));
    }
    std::vector<plist::Node> samples;
    // Earlier pieces are not decoded, so damage in them does not matter here, but they still count
    // in the reported sample number.
    samples.push_back(plist::parse(pieces.back()));
    if (!samples.back()) {
        return unexpected(PowermetricsParseError(decodingError(pieces.size() - 1)));
    }
    // Unlike in parse, there is no falling back on another sample: a last piece with a different
    // root fails even if a dictionary came before it.
    if (!plist::isDictionary(samples.back().get())) {
        return unexpected(PowermetricsParseError(PowermetricsError::malformedOutput()));
    }
    return snapshotOf(samples);
}

}  // namespace telemox
