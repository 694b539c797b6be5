/*
 * Turns raw sample bytes into Qt values and picks typed readings out of them. parseLastPlist()
 * selects one document from the bytes and converts it through variantFromPlist(); parseClusters()
 * and readingsOf() then work on the resulting map without touching the property list again. Their
 * lookups go through small helpers that check the stored type exactly, so a missing key and a
 * value of the wrong type are treated alike. The functions share no state, and the type each node
 * gets in variantFromPlist() decides what the helpers accept.
 */
#include "access/PowermetricsSampleDecoder.h"

#include <QDateTime>
#include <QVariantList>

#include <cstdlib>

#include "Base/Plist.h"

namespace {

namespace plist = base::plist;

// Seconds from the Unix epoch to the property-list epoch, 2001-01-01 UTC.
constexpr qint64 kPlistEpochOffset = 978307200;

}  // namespace

// Recursive: the decoder has refused anything nested deeper than
// base::plist::maxNestingDepth before it gets here.
QVariant variantFromPlist(plist_t node)
{
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: return QVariant(plist::booleanValue(node).value_or(false));
    case PLIST_UINT:
        // Signed values come first, so ordinary integers all end up as qint64. Code that tests for
        // LongLong, such as the core index in parseClusters(), relies on this.
        if (const auto integer = plist::integerValue(node)) {
            return QVariant(qint64(*integer));
        }
        return QVariant(quint64(plist::unsignedValue(node).value_or(0)));  // 2^63 and above
    case PLIST_REAL: return QVariant(plist::realValue(node).value_or(0.0));
    case PLIST_STRING: return QVariant(QString::fromStdString(plist::stringValue(node).value_or(std::string())));
    case PLIST_DATE: {
        int32_t seconds = 0;
        int32_t microseconds = 0;
        plist_get_date_val(node, &seconds, &microseconds);
        // The offset is 64 bits wide, which keeps the sum and the multiplication from overflowing
        // 32 bits. Seconds 0 and microseconds 500000 give 978307200500, half a second into 2001.
        const qint64 ms = (kPlistEpochOffset + seconds) * 1000 + microseconds / 1000;
        return QVariant(QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC));
    }
    case PLIST_DATA: {
        char* bytes = nullptr;
        uint64_t length = 0;
        plist_get_data_val(node, &bytes, &length);
        // QByteArray makes its own copy, so the buffer that libplist allocated for the caller can
        // be freed right after.
        QByteArray data(bytes, static_cast<qsizetype>(length));
        std::free(bytes);
        return QVariant(data);
    }
    case PLIST_ARRAY: {
        QVariantList list;
        const auto elements = plist::elements(node);
        list.reserve(static_cast<qsizetype>(elements.size()));
        for (plist_t element : elements) {
            list.append(variantFromPlist(element));
        }
        return QVariant(list);
    }
    case PLIST_DICT: {
        QVariantMap map;
        for (const auto& [key, value] : plist::members(node)) {
            map.insert(QString::fromStdString(key), variantFromPlist(value));
        }
        return QVariant(map);
    }
    default: return QVariant();
    }
}

namespace {

// A number: a property-list integer (of any size) or real. Anything else
// counts as absent.
std::optional<double> numberAt(const QVariantMap& map, const char* key)
{
    const auto found = map.constFind(QLatin1String(key));
    if (found == map.constEnd()) {
        return std::nullopt;
    }
    switch (found->typeId()) {
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double: return found->toDouble();
    default: return std::nullopt;
    }
}

std::optional<QVariantMap> mapAt(const QVariantMap& map, const char* key)
{
    const auto found = map.constFind(QLatin1String(key));
    if (found == map.constEnd() || found->typeId() != QMetaType::QVariantMap) {
        return std::nullopt;
    }
    return found->toMap();
}

// The list's elements when it is a list of dictionaries.
std::optional<QList<QVariantMap>> dictionariesAt(const QVariantMap& map, const char* key)
{
    const auto found = map.constFind(QLatin1String(key));
    if (found == map.constEnd() || found->typeId() != QMetaType::QVariantList) {
        return std::nullopt;
    }
    QList<QVariantMap> result;
    for (const QVariant& element : found->toList()) {
        // One element of another type voids the whole list; the dictionaries before it are not
        // returned either.
        if (element.typeId() != QMetaType::QVariantMap) {
            return std::nullopt;
        }
        result.append(element.toMap());
    }
    return result;
}

// Cluster and core frequencies: above 1,000,000 the value is in Hz.
double clusterFrequencyGHz(const QVariantMap& element)
{
    const double value = numberAt(element, "freq_hz").value_or(0);
    // 2400000000 becomes 2.4, while exactly 1000000 is returned unchanged. A missing or
    // non-numeric frequency becomes 0.
    return value > 1'000'000 ? value / 1'000'000'000 : value;
}

}  // namespace

std::optional<QVariantMap> parseLastPlist(std::string_view bytes)
{
    std::string_view last;
    std::size_t begin = 0;
    // For "A", NUL, "B", NUL the pieces are "A", "B" and an empty one at the end, so "B" is kept.
    // When no NUL is left, find() gives npos, the minimum turns it into the size, and begin then
    // passes the size and ends the loop.
    while (begin <= bytes.size()) {
        const std::size_t end = std::min(bytes.find('\0', begin), bytes.size());
        if (end > begin) {
            last = bytes.substr(begin, end - begin);
        }
        begin = end + 1;
    }
    if (last.empty()) {
        return std::nullopt;
    }
    const auto root = plist::parse(last);
    if (!plist::isDictionary(root.get())) {
        return std::nullopt;
    }
    // The conversion copies everything into Qt types, so the map stays valid once root has
    // released the document.
    return variantFromPlist(root.get()).toMap();
}

bool isEfficiencyClusterName(const QString& name)
{
    const QString lower = name.toLower();
    if (lower.contains(QStringLiteral("e-cluster")) || lower.contains(QStringLiteral("e0"))) {
        return true;
    }
    // "E1-Cluster": "E", one or more digits, then "-Cluster".
    if (!lower.startsWith(QLatin1Char('e'))) {
        return false;
    }
    // Counts from index 1, just after the "e", and stops at the first character that is no digit.
    // For "e12-cluster" it ends at 3 and the rest is "-cluster"; for "e-core" it stays 1, which
    // the test below refuses. isDigit() also accepts digits of other scripts, hence the limit to
    // ASCII.
    qsizetype digits = 1;
    while (digits < lower.size() && lower.at(digits).isDigit() && lower.at(digits).unicode() < 128) {
        ++digits;
    }
    return digits > 1 && QStringView(lower).mid(digits).startsWith(QStringLiteral("-cluster"));
}

std::vector<CPUClusterSample> parseClusters(const std::optional<QVariantMap>& sample)
{
    std::vector<CPUClusterSample> clusters;
    if (!sample) {
        return clusters;
    }
    const auto processor = mapAt(*sample, "processor");
    const auto elements = processor ? dictionariesAt(*processor, "clusters") : std::nullopt;
    if (!elements) {
        return clusters;
    }
    clusters.reserve(static_cast<std::size_t>(elements->size()));
    for (const QVariantMap& element : *elements) {
        const auto name = element.constFind(QStringLiteral("name"));
        // A cluster without a usable name is kept as "Unknown", which isEfficiencyClusterName()
        // does not match, so it is not counted as an efficiency cluster.
        const QString clusterName = name != element.constEnd() && name->typeId() == QMetaType::QString
                                        ? name->toString()
                                        : QStringLiteral("Unknown");
        std::vector<CPUCoreSample> cores;
        if (const auto cpus = dictionariesAt(element, "cpus")) {
            cores.reserve(static_cast<std::size_t>(cpus->size()));
            for (const QVariantMap& cpu : *cpus) {
                const auto index = cpu.constFind(QStringLiteral("cpu"));
                // A core with missing values is kept with zeros, not dropped, so the list has one
                // entry for each dictionary in "cpus". Index 0 can therefore mean the first core
                // or an absent number.
                cores.push_back(CPUCoreSample{
                    .coreIndex = index != cpu.constEnd() && index->typeId() == QMetaType::LongLong
                                     ? static_cast<int>(index->toLongLong())
                                     : 0,
                    .frequencyGHz = clusterFrequencyGHz(cpu),
                    .idleRatio = numberAt(cpu, "idle_ratio").value_or(0),
                    .downRatio = numberAt(cpu, "down_ratio").value_or(0),
                });
            }
        }
        // A cluster whose "cpus" list is absent or malformed still appears, with its own frequency
        // and no cores.
        clusters.push_back(CPUClusterSample{
            .name = clusterName,
            .isEfficiency = isEfficiencyClusterName(clusterName),
            .frequencyGHz = clusterFrequencyGHz(element),
            .cores = std::move(cores),
        });
    }
    return clusters;
}

PowermetricsReadings readingsOf(const QVariantMap& sample)
{
    PowermetricsReadings readings;
    if (const auto gpu = mapAt(sample, "gpu")) {
        // The value is taken as MHz despite the key's name: 1398 gives 1.398 GHz. Zero and
        // negative values leave the reading empty.
        if (const auto mhz = numberAt(*gpu, "freq_hz"); mhz && *mhz > 0) {
            readings.gpuFrequencyGHz = *mhz / 1000;
        }
    }
    if (const auto processor = mapAt(sample, "processor")) {
        readings.hasProcessor = true;
        // Tests the key alone. If "cpu_power" holds something that is no number, this is true
        // while cpuPowerWatts stays empty.
        readings.hasCpuPowerKey = processor->contains(QStringLiteral("cpu_power"));
        // 2500 mW gives 2.5 W. Unlike the GPU frequency, a power of 0 is a reading and is kept.
        const auto watts = [&](const char* key) -> std::optional<double> {
            if (const auto mw = numberAt(*processor, key)) {
                return *mw / 1000;
            }
            return std::nullopt;
        };
        readings.nePowerWatts = watts("ane_power");
        readings.cpuPowerWatts = watts("cpu_power");
        readings.gpuPowerWatts = watts("gpu_power");
    }
    const auto pressure = sample.constFind(QStringLiteral("thermal_pressure"));
    if (pressure != sample.constEnd() && pressure->typeId() == QMetaType::QString) {
        readings.thermalPressure = pressure->toString();
    }
    return readings;
}
