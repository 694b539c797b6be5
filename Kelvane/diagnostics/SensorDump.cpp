/*
 * Turns one moment's sensor readings into a plain-text report. The work has two halves: gather()
 * collects readings from the session, the registry, the bundle and the clock into a
 * SensorDumpInputs, and build() turns that struct into text without touching the machine. build()
 * appends to one list of lines that the section helpers share, so the order of its calls is the
 * order of the report. Property-list values pass through two recursive printers, one writing
 * indented lines and one writing inline text, and both stop at the same depth limit. report() and
 * saveToFile() run the two halves in sequence and differ in what they do with the text.
 */
#include "diagnostics/SensorDump.h"

#include <QTimeZone>

#include <algorithm>
#include <set>

#include "access/PowermetricsSampleDecoder.h"
#include "common/ChosenFile.h"
#include "common/NumberFormat.h"
#include "model/MetricTable.h"
#include "Platform/Bundle.h"
#include "Platform/Clock.h"
#include "Platform/IoRegistry.h"
#include "Platform/SavePanel.h"
#include "sampling/SMCReader.h"
#include "session/faces/LiveTelemetry.h"
#include "session/faces/SensorDiagnostics.h"

namespace {

const QString kNil = QStringLiteral("nil");

// Byte order of the UTF-8 forms: upper-case letters before lower-case ones.
bool byteOrderLess(const QString& a, const QString& b)
{
    // QVariantMap orders its keys by UTF-16 code units, which differs from UTF-8 byte order once
    // surrogate pairs are involved. U+1F600 starts with the unit D83D and so sorts before U+FF5E
    // there, but its first UTF-8 byte F0 puts it after EF here.
    return a.toUtf8() < b.toUtf8();
}

QStringList sortedKeys(const QVariantMap& map)
{
    // QVariantMap::keys() arrives in the map's own order, so the sort below is what makes the
    // order agree with the tables that sort by UTF-8 bytes.
    QStringList keys = map.keys();
    std::sort(keys.begin(), keys.end(), byteOrderLess);
    return keys;
}

QString blanks(int count)
{
    // The clamp matters because QString's size must not be negative; a negative indent yields an
    // empty string.
    return QString(std::max(count, 0), QLatin1Char(' '));
}

// The figure and the metric's unit in 7-bit text ("12.345 W"), or "nil".
QString fixedOrNil(const std::optional<double>& value, int decimals, Metric metric)
{
    return value ? NumberFormat::fixed(*value, decimals) + QLatin1Char(' ') + metricInfo(metric).plainUnitText() : kNil;
}

// "CPU Power: 12.345 W": the metric's label, then its figure or "nil".
QString metricLine(Metric metric, const std::optional<double>& value, int decimals)
{
    return metricInfo(metric).labelText() + QStringLiteral(": ") + fixedOrNil(value, decimals, metric);
}

QString flag(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

QString describeAt(const QVariant& value, int depth);

QString describeData(const QByteArray& data)
{
    const QString length =
        QStringLiteral("{length = ") + NumberFormat::integer(data.size()) + QStringLiteral(", bytes = 0x");
    // The limit also keeps the shortened form sound: from 25 bytes on, the first 8 and the last 4
    // cannot overlap, and at least 13 bytes are left out between them. The length printed in front
    // is the full size in both forms.
    if (data.size() <= 24) {
        return length + QString::fromLatin1(data.toHex()) + QStringLiteral("}");
    }
    return length + QString::fromLatin1(data.first(8).toHex()) + QStringLiteral(" ... ") +
           QString::fromLatin1(data.last(4).toHex()) + QStringLiteral("}");
}

// Recursive worker behind describe(). The depth counts the collections already opened around the
// value, so a top-level collection has depth 0 and the one at depth 31 is the last to be unfolded.
// Scalars ignore the depth and print at any level.
QString describeAt(const QVariant& value, int depth)
{
    // The switch goes by the stored type and not by what the variant could convert to. A boolean
    // therefore prints as 1 or 0 and is never taken for a string, and a type without a case ends
    // in the default.
    switch (value.typeId()) {
    case QMetaType::QString: return value.toString();
    case QMetaType::Bool: return value.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    case QMetaType::Int:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::Char:
    case QMetaType::SChar: return NumberFormat::integer(value.toLongLong());
    // Unsigned types need their own branch: 18446744073709551615 read as a signed 64-bit value
    // could not keep its magnitude.
    case QMetaType::UInt:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
    case QMetaType::UShort:
    case QMetaType::UChar: return QString::number(value.toULongLong());
    case QMetaType::Double:
    case QMetaType::Float: return NumberFormat::decimal(value.toDouble());
    case QMetaType::QDateTime:
        // The conversion to UTC has to come before formatting, since the offset is appended as
        // fixed text. A value holding 14:00 at two hours ahead of UTC prints as 12:00:00 +0000.
        // Fractions of a second are dropped.
        return value.toDateTime().toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QStringLiteral(" +0000");
    case QMetaType::QByteArray: return describeData(value.toByteArray());
    case QMetaType::QVariantList: {
        // Checked before the elements are visited, so recursion ends here whatever the data holds.
        // An empty list beyond the limit also prints as "(...)", because its contents are not
        // looked at.
        if (depth >= SensorDump::maxDepth) {
            return QStringLiteral("(...)");
        }
        QStringList items;
        for (const QVariant& element : value.toList()) {
            items.append(describeAt(element, depth + 1));
        }
        return QStringLiteral("(") + items.join(QStringLiteral(", ")) + QStringLiteral(")");
    }
    case QMetaType::QVariantMap: {
        if (depth >= SensorDump::maxDepth) {
            return QStringLiteral("{...}");
        }
        const QVariantMap map = value.toMap();
        QStringList items;
        for (const QString& key : sortedKeys(map)) {
            items.append(key + QStringLiteral(" = ") + describeAt(map.value(key), depth + 1));
        }
        return QStringLiteral("{") + items.join(QStringLiteral("; ")) + QStringLiteral("}");
    }
    default: return QStringLiteral("(null)");
    }
}

// Recursive worker behind appendPlist(), which starts it at depth 1. Only dictionaries that get
// lines of their own recurse here; lists nested directly in lists go to describeAt() and stay on
// one line. The depth is passed on to describeAt() too, so switching printers does not restart the
// count.
void appendPlistAt(const QVariantMap& dictionary, int indent, int listLimit, int depth, QStringList& lines)
{
    const QString pad = blanks(indent);
    // The test is "greater than" because counting starts at 1 here: dictionaries at depths 1 to 32
    // are unfolded and the one at depth 33 becomes the marker. The marker takes the indent the
    // dictionary's keys would have had.
    if (depth > SensorDump::maxDepth) {
        lines.append(pad + SensorDump::depthMarker());
        return;
    }
    for (const QString& key : sortedKeys(dictionary)) {
        const QVariant value = dictionary.value(key);
        if (value.typeId() == QMetaType::QVariantMap) {
            lines.append(pad + key + QStringLiteral(":"));
            appendPlistAt(value.toMap(), indent + 2, listLimit, depth + 1, lines);
        } else if (value.typeId() == QMetaType::QVariantList) {
            const QVariantList list = value.toList();
            lines.append(pad + key + QStringLiteral(": [") + NumberFormat::integer(list.size()) +
                         QStringLiteral(" items]"));
            // A negative limit counts as 0, which leaves only the count line. With a limit of 30,
            // a list of 45 prints "[45 items]" and then the elements 0 to 29, so the count line is
            // the one sign that more exist.
            const qsizetype shown = std::min<qsizetype>(list.size(), std::max(listLimit, 0));
            for (qsizetype j = 0; j < shown; ++j) {
                const QVariant& element = list.at(j);
                const QString index = pad + QStringLiteral("  [") + NumberFormat::integer(j);
                if (element.typeId() == QMetaType::QVariantMap) {
                    lines.append(index + QStringLiteral("]:"));
                    // The index line sits two blanks past the key, so the element's own keys go
                    // two further. With an indent of 2, the list's key starts after 2 blanks,
                    // "[0]:" after 4 and the element's keys after 6. The list adds no level of its
                    // own: the element is one deeper than the dictionary that holds the list.
                    appendPlistAt(element.toMap(), indent + 4, listLimit, depth + 1, lines);
                } else {
                    lines.append(index + QStringLiteral("]: ") + describeAt(element, depth + 1));
                }
            }
        } else {
            lines.append(pad + key + QStringLiteral(": ") + describeAt(value, depth + 1));
        }
    }
}

// Each entry of a dictionary as "<prefix><key>: <description>", in key order.
void appendEntries(const std::optional<QVariantMap>& dictionary, const QString& prefix, QStringList& lines)
{
    // A missing dictionary adds no line, not even a placeholder, and an empty one looks the same
    // in the report.
    if (!dictionary) {
        return;
    }
    // Unlike appendPlist(), this gives one entry per key and leaves nested collections to
    // describe(), which writes them inline.
    for (const QString& key : sortedKeys(*dictionary)) {
        lines.append(prefix + key + QStringLiteral(": ") + SensorDump::describe(dictionary->value(key)));
    }
}

// Joins the titles in capture order with the same separator as the values in the table below the
// heading. That shared order is what lets a reader match the second value of a row to the second
// title.
QString phaseTitles(const std::vector<SensorProbe::Capture>& captures)
{
    QStringList titles;
    for (const auto& capture : captures) {
        titles.append(SensorProbe::title(capture.phase));
    }
    return titles.join(QStringLiteral(" / "));
}

// The captures' values side by side, "-" where a capture lacks the key.
void appendCaptureTable(const std::vector<const std::map<QString, double>*>& tables, int decimals, const QString& unit,
                        QStringList& lines)
{
    // Collects the union of the keys of all captures, so a key seen in just one phase still gets a
    // row. Holding them as UTF-8 bytes gives the set the same order as byteOrderLess().
    std::set<QByteArray> keys;
    for (const auto* table : tables) {
        for (const auto& [key, value] : *table) {
            keys.insert(key.toUtf8());
        }
    }
    lines.append(QStringLiteral("Total keys: ") + NumberFormat::integer(static_cast<std::int64_t>(keys.size())));
    for (const QByteArray& keyBytes : keys) {
        const QString key = QString::fromUtf8(keyBytes);
        QStringList values;
        for (const auto* table : tables) {
            const auto found = table->find(key);
            // The placeholder keeps the columns aligned with the phase titles. With one decimal, a
            // key reading 41.5 in the first capture and absent from the second gives "41.5 / - C";
            // skipping it would make 41.5 look like the only phase.
            values.append(found != table->end() ? NumberFormat::fixed(found->second, decimals) : QStringLiteral("-"));
        }
        lines.append(QStringLiteral("  ") + key + QStringLiteral(" = ") + values.join(QStringLiteral(" / ")) +
                     QStringLiteral(" ") + unit);
    }
}

// Writes the single-column form for live readings. The input is a vector, not a map, so a key may
// occur twice: both entries are counted and printed, and the stable sort keeps them in the order
// the reader gave them.
void appendLiveKeys(const std::vector<SensorDumpInputs::KeyValue>& keys, const QString& totalLabel, int decimals,
                    const QString& unit, QStringList& lines)
{
    lines.append(totalLabel + NumberFormat::integer(static_cast<std::int64_t>(keys.size())));
    std::vector<SensorDumpInputs::KeyValue> sorted = keys;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto& a, const auto& b) { return byteOrderLess(a.key, b.key); });
    for (const auto& entry : sorted) {
        lines.append(QStringLiteral("  ") + entry.key + QStringLiteral(" = ") +
                     NumberFormat::fixed(entry.value, decimals) + QStringLiteral(" ") + unit);
    }
}

void appendSmcSection(const SensorDumpInputs& in, bool temperatures, QStringList& lines)
{
    const QString what = temperatures ? QStringLiteral("Temperature") : QStringLiteral("Power");
    const int decimals = temperatures ? 1 : 3;
    const QString unit = temperatures ? QStringLiteral("C") : QStringLiteral("W");
    // Captures take precedence, and the reader's availability is then not consulted. A probe
    // without captures falls through to the live listings, which gather() fills under the same
    // condition; the two tests must change together or this section would come out empty.
    if (in.probe && !in.probe->captures.empty()) {
        lines.append(QStringLiteral("--- SMC All ") + what + QStringLiteral(" Keys (") +
                     phaseTitles(in.probe->captures) + QStringLiteral(") ---"));
        std::vector<const std::map<QString, double>*> tables;
        for (const auto& capture : in.probe->captures) {
            // The pointers refer into the captures held by the inputs, which outlive this call, so
            // the maps are not copied.
            tables.push_back(temperatures ? &capture.temperatures : &capture.power);
        }
        appendCaptureTable(tables, decimals, unit, lines);
    } else {
        lines.append(QStringLiteral("--- SMC All ") + what + QStringLiteral(" Keys ---"));
        if (in.smcAvailable) {
            appendLiveKeys(temperatures ? in.smcTemperatures : in.smcPowerKeys,
                           temperatures ? QStringLiteral("Total sensors: ") : QStringLiteral("Total power keys: "),
                           decimals, unit, lines);
        } else {
            lines.append(QStringLiteral("  SMC not available"));
        }
    }
    lines.append(QString());
}

void appendSample(const SensorDumpInputs& in, const MetricSample& s, QStringList& lines)
{
    lines.append(QStringLiteral("--- Current MetricSample ---"));
    lines.append(QStringLiteral("CPU Usage: ") + NumberFormat::fixed(s.cpuUsagePercent, 2) + QStringLiteral("%"));
    lines.append(QStringLiteral("GPU Usage: ") + NumberFormat::fixed(s.gpuUsagePercent, 2) + QStringLiteral("%"));
    // The label is written out to mark the figure as an average, while the unit still comes from
    // the metric table.
    lines.append(QStringLiteral("CPU Freq (avg): ") + fixedOrNil(s.averageCPUFrequencyGHz, 3, Metric::cpuFrequency));
    lines.append(metricLine(Metric::gpuFrequency, s.gpuFrequencyGHz, 3));
    lines.append(metricLine(Metric::cpuPower, s.cpuPowerWatts, 3));
    lines.append(metricLine(Metric::gpuPower, s.gpuPowerWatts, 3));
    lines.append(metricLine(Metric::eCoreTemperature, s.temperatures.eCoreAvg, 1));
    lines.append(metricLine(Metric::pCoreTemperature, s.temperatures.pCoreAvg, 1));
    lines.append(metricLine(Metric::gpuTemperature, s.temperatures.gpuAvg, 1));
    lines.append(metricLine(Metric::packageTemperature, s.temperatures.packageTemp, 1));
    lines.append(QStringLiteral("Thermal: ") + s.thermalState);
    lines.append(QStringLiteral("Pressure: ") + s.pressureLevel);
    lines.append(QStringLiteral("Memory: ") + NumberFormat::fixed(s.memoryUsedGB, 1) + QStringLiteral(" / ") +
                 NumberFormat::fixed(in.profile.totalMemoryGB, 0) + QStringLiteral(" GB"));
    lines.append(
        QStringLiteral("Battery: ") +
        (s.batteryPercent ? NumberFormat::fixed(*s.batteryPercent, 0) + QStringLiteral("%") : QStringLiteral("none")) +
        QStringLiteral(" charging: ") + (s.isCharging ? flag(*s.isCharging) : QStringLiteral("n/a")));
    // With no unit states at all this gives "false", and the units line below ends after its
    // label.
    lines.append(
        QStringLiteral("NE Active: ") +
        flag(std::any_of(in.neUnitStatesActive.begin(), in.neUnitStatesActive.end(), [](bool on) { return on; })));
    QStringList units;
    for (bool on : in.neUnitStatesListed) {
        units.append(on ? QStringLiteral("on") : QStringLiteral("off"));
    }
    lines.append(QStringLiteral("NE Units: ") + units.join(QStringLiteral(", ")));
    lines.append(QStringLiteral("NE Rate: ") +
                 (in.neInferencesPerSecond
                      ? NumberFormat::fixed(*in.neInferencesPerSecond, 0) + QStringLiteral(" inf/s")
                      : QStringLiteral("n/a (no NE load running)")));
    lines.append(QStringLiteral("NE Model Placement: ") +
                 in.neModelPlacement.value_or(QStringLiteral("not computed yet (start a test first)")));
    lines.append(QString());

    lines.append(QStringLiteral("--- CPU Clusters ---"));
    for (const CPUClusterSample& cluster : s.cpuClusters) {
        lines.append(QStringLiteral("  ") + cluster.name + QStringLiteral(" (isE: ") + flag(cluster.isEfficiency) +
                     QStringLiteral(") freq: ") + fixedOrNil(cluster.frequencyGHz, 3, Metric::cpuFrequency));
        for (const CPUCoreSample& core : cluster.cores) {
            lines.append(QStringLiteral("    Core ") + NumberFormat::integer(core.coreIndex) +
                         QStringLiteral(": freq ") + fixedOrNil(core.frequencyGHz, 3, Metric::cpuFrequency) +
                         QStringLiteral(" idle ") + NumberFormat::fixed(core.idleRatio, 3) + QStringLiteral(" down ") +
                         NumberFormat::fixed(core.downRatio, 3));
        }
    }
    lines.append(QString());
}

// One raw dictionary to print. Without a title it is the live sample and the heading carries no
// parentheses; without a dictionary the heading is still printed, followed by a line saying there
// is no data. The entries are built by position, so the order of the fields matters.
struct RawSource {
    std::optional<QString> title;
    std::optional<QVariantMap> dictionary;
    bool fullLists = false;
};

void appendRawSources(const SensorDumpInputs& in, QStringList& lines)
{
    std::vector<RawSource> sources;
    // The test is for the probe itself, not for its captures. A probe with an empty capture list
    // therefore yields no raw section, whereas the SMC sections fall back to live readings in that
    // case.
    if (in.probe) {
        for (const auto& capture : in.probe->captures) {
            // Only the CPU phase's lists are printed element by element; for the other phases the
            // limit becomes 0 and each list shrinks to its count line, which keeps several
            // captures from multiplying the report's length.
            sources.push_back(
                {SensorProbe::title(capture.phase), capture.rawDict, capture.phase == SensorProbe::Phase::cpu});
        }
    } else {
        sources.push_back({std::nullopt, in.liveRawDict, true});
    }
    for (const RawSource& source : sources) {
        QString header = QStringLiteral("--- Raw Powermetrics Plist");
        if (source.title) {
            header += QStringLiteral(" (") + *source.title + QStringLiteral(")");
        }
        if (!source.fullLists) {
            header += QStringLiteral(", lists summarized");
        }
        lines.append(header + QStringLiteral(" ---"));
        if (source.dictionary) {
            SensorDump::appendPlist(*source.dictionary, 2, source.fullLists ? 30 : 0, lines);
        } else {
            lines.append(QStringLiteral("  No powermetrics data"));
        }
        lines.append(QString());
    }
}

std::optional<QVariantMap> dictionaryProperty(platform::IoRegistry& registry, platform::IoObject service,
                                              const char* key)
{
    const base::plist::Node node = registry.property(service, key);
    // The null test must come first, because the type is read from the node. The type test keeps a
    // property of another kind from turning into an empty map, which is what QVariant::toMap()
    // gives for a value it cannot convert.
    if (!node || plist_get_node_type(node.get()) != PLIST_DICT) {
        return std::nullopt;
    }
    return variantFromPlist(node.get()).toMap();
}

// The registry name as a 128-byte name buffer holds it: at most 127 bytes,
// up to the first NUL, invalid UTF-8 replaced.
QString registryName(platform::IoRegistry& registry, platform::IoObject service)
{
    std::string name = registry.name(service).value_or(std::string());
    // find() returns the largest size_t when there is no NUL, so the minimum then becomes 127. A
    // 130-byte name is cut to 127 bytes, and one with a NUL at index 5 to 5 bytes. The cut may
    // split a multi-byte character, which the decoding below replaces.
    name = name.substr(0, std::min(name.find('\0'), std::size_t{127}));
    return QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
}

}  // namespace

namespace SensorDump {

QString depthMarker()
{
    return QStringLiteral("[nested deeper than ") + NumberFormat::integer(maxDepth) +
           QStringLiteral(" levels, not shown]");
}

QString describe(const QVariant& value)
{
    return describeAt(value, 0);
}

void appendPlist(const QVariantMap& dictionary, int indent, int listLimit, QStringList& lines)
{
    appendPlistAt(dictionary, indent, listLimit, 1, lines);
}

// Sections whose source is missing are treated in two ways: the measurement and sample sections
// disappear, while the hardware sections keep their heading and say what was not found. Each
// section ends with an empty line, so a new one should do the same.
QString build(const SensorDumpInputs& in)
{
    QStringList lines;
    lines.append(QStringLiteral("=== Kelvane Full Sensor Dump ==="));
    // The "Z" is literal text, so the conversion to UTC is needed for the stamp to be true when
    // the input carries local time.
    lines.append(QStringLiteral("Timestamp: ") + in.timestamp.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) +
                 QStringLiteral("Z"));
    lines.append(QStringLiteral("App: ") + in.appVersion.value_or(QStringLiteral("?")) + QStringLiteral(" (build ") +
                 in.appBuild.value_or(QStringLiteral("?")) + QStringLiteral(")"));
    lines.append(QString());

    const SystemProfile& p = in.profile;
    lines.append(QStringLiteral("--- System Profile ---"));
    lines.append(QStringLiteral("Model: ") + p.model);
    lines.append(QStringLiteral("Chip: ") + p.chip);
    lines.append(QStringLiteral("CPU Cores: ") + NumberFormat::integer(p.cpuCoreCount));
    // An unknown GPU core count is printed as 0.
    lines.append(QStringLiteral("GPU Cores: ") + NumberFormat::integer(p.gpuCoreCount.value_or(0)));
    lines.append(QStringLiteral("RAM: ") + NumberFormat::fixed(p.totalMemoryGB, 1) + QStringLiteral(" GB"));
    lines.append(QStringLiteral("OS: ") + p.operatingSystem);
    lines.append(QString());

    if (in.probe) {
        QStringList phases;
        // Lists the probe's full schedule with planned durations, not the captures that were
        // taken; those appear in the headings of the later sections.
        for (SensorProbe::Phase phase : SensorProbe::allPhases) {
            phases.append(SensorProbe::title(phase) + QStringLiteral(" ") +
                          NumberFormat::integer(SensorProbe::seconds(phase)) + QStringLiteral(" s"));
        }
        lines.append(QStringLiteral("--- Measurement ---"));
        lines.append(QStringLiteral("Phases: ") + phases.join(QStringLiteral(", ")));
        lines.append(QStringLiteral("powermetrics: ") + (in.probe->powermetricsSource == QStringLiteral("none")
                                                             ? QStringLiteral("none (not authorized)")
                                                             : in.probe->powermetricsSource));
        lines.append(QStringLiteral("SMC profile: ") +
                     (in.smcAvailable ? in.smcMatchDescription : QStringLiteral("SMC not available")));
        lines.append(QString());
    }

    if (in.latestSample) {
        appendSample(in, *in.latestSample, lines);
    }

    appendSmcSection(in, true, lines);
    appendSmcSection(in, false, lines);
    appendRawSources(in, lines);

    lines.append(QStringLiteral("--- IOKit GPU Config ---"));
    if (in.gpuService) {
        appendEntries(in.gpuService->configuration, QStringLiteral("  "), lines);
        appendEntries(in.gpuService->performance, QStringLiteral("  Perf."), lines);
    } else {
        lines.append(QStringLiteral("  No AGXAccelerator"));
    }
    lines.append(QString());

    lines.append(QStringLiteral("--- IOKit ANE ---"));
    for (const auto& service : in.neuralEngineServices) {
        lines.append(QStringLiteral("  [") + service.name + QStringLiteral("]"));
        appendEntries(service.deviceProperties, QStringLiteral("  "), lines);
        appendEntries(service.powerManagement, QStringLiteral("  PM."), lines);
    }
    if (in.neuralEngineServices.empty()) {
        lines.append(QStringLiteral("  No H11ANEIn"));
    } else {
        lines.append(QStringLiteral("  ANE services: ") +
                     NumberFormat::integer(static_cast<std::int64_t>(in.neuralEngineServices.size())));
    }
    lines.append(QString());

    lines.append(QStringLiteral("=== End Dump ==="));
    return lines.join(QLatin1Char('\n'));
}

// Each pointer in the sources may be null, and so may the probe; the matching inputs then keep
// their defaults, apart from the time, which falls back to the system clock. What is read depends
// on what build() will print, so a condition changed in one usually needs the same change in the
// other.
SensorDumpInputs gather(const LiveTelemetry& telemetry, const SensorDiagnostics& session, const SensorProbe* probe,
                        const Sources& sources)
{
    SensorDumpInputs in;
    in.timestamp = sources.clock != nullptr
                       ? QDateTime::fromMSecsSinceEpoch(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                            sources.clock->now().time_since_epoch())
                                                            .count(),
                                                        Qt::UTC)
                       : QDateTime::currentDateTimeUtc();
    if (sources.bundle != nullptr) {
        if (auto version = sources.bundle->infoString("CFBundleShortVersionString")) {
            in.appVersion = QString::fromStdString(*version);
        }
        if (auto build = sources.bundle->infoString("CFBundleVersion")) {
            in.appBuild = QString::fromStdString(*build);
        }
    }
    in.profile = telemetry.profile();
    if (probe != nullptr) {
        // The captures are copied into the inputs, so the report does not depend on the probe once
        // this returns. An empty capture list still sets the optional, which build() treats
        // differently from having no probe.
        in.probe = SensorDumpInputs::Probe{probe->powermetricsSource(), probe->captures()};
    }
    // The Neural Engine readings are taken only along with a sample, because build() prints them
    // inside the sample section.
    if (const MetricSample* latest = telemetry.latestSample()) {
        in.latestSample = *latest;
        in.neUnitStatesActive = session.readNEUnitStates();
        // This is a second, separate reading, so a unit that switches between the two calls can
        // show in one line of the report and not in the other.
        in.neUnitStatesListed = session.readNEUnitStates();
        in.neInferencesPerSecond = telemetry.neInferencesPerSecond();
        in.neModelPlacement = session.modelPlacementSummary();
    }
    // Holding the shared pointer for the rest of the function keeps the reader alive during the
    // listings, even if the session lets go of it meanwhile.
    const std::shared_ptr<SMCReader> reader = session.smcReader();
    in.smcAvailable = reader != nullptr;
    // False only when a probe with at least one capture is given; the live listings would then go
    // unprinted, so they are not read.
    const bool liveListings = !(probe != nullptr && !probe->captures().empty());
    if (reader) {
        in.smcMatchDescription = reader->matchDescription();
        if (liveListings) {
            for (const auto& entry : reader->allTemperatures()) {
                in.smcTemperatures.push_back({entry.key, entry.value});
            }
            for (const auto& entry : reader->allPowerKeys()) {
                in.smcPowerKeys.push_back({entry.key, entry.value});
            }
        }
    }
    // Narrower than the condition for the SMC listings: any probe, even one without captures,
    // rules out the live raw sample.
    if (probe == nullptr) {
        in.liveRawDict = session.sensorSnapshot().rawDict;
    }
    if (platform::IoRegistry* registry = sources.ioRegistry) {
        if (const platform::IoObject gpu = registry->matchingService("AGXAccelerator"); gpu != 0) {
            in.gpuService = SensorDumpInputs::GpuService{dictionaryProperty(*registry, gpu, "GPUConfigurationVariable"),
                                                         dictionaryProperty(*registry, gpu, "PerformanceStatistics")};
            // The handle is released only after both properties are read, since each read goes
            // through it. The same order holds for each service in the loop below, where an early
            // exit from the body would leak a handle.
            registry->release(gpu);
        }
        for (const platform::IoObject service : registry->matchingServices("H11ANEIn")) {
            in.neuralEngineServices.push_back({registryName(*registry, service),
                                               dictionaryProperty(*registry, service, "DeviceProperties"),
                                               dictionaryProperty(*registry, service, "IOPowerManagement")});
            registry->release(service);
        }
    }
    return in;
}

QString report(const LiveTelemetry& telemetry, const SensorDiagnostics& session, const SensorProbe* probe,
               const Sources& sources, const LogSink& log)
{
    QString text = build(gather(telemetry, session, probe, sources));
    // The size is that of the UTF-8 form, so it can exceed the number of characters. The log gets
    // this figure only, not the report's text.
    log(QStringLiteral("SensorDump: report of ") + NumberFormat::integer(text.toUtf8().size()) +
        QStringLiteral(" bytes"));
    return text;
}

QString suggestedFileName(const QDateTime& localNow)
{
    return QStringLiteral("Kelvane_SensorDump_") + localNow.toString(QStringLiteral("yyyyMMdd_HHmmss")) +
           QStringLiteral(".txt");
}

ChosenFile::SaveOutcome saveToFile(const LiveTelemetry& telemetry, const SensorDiagnostics& session,
                                   const Sources& sources, platform::SavePanel& savePanel)
{
    // The text is built before the panel opens, so the report shows the moment of the command and
    // not the moment the user settles on a name. Passing no probe selects the live SMC listings
    // and the raw sample with its lists printed.
    const QString text = build(gather(telemetry, session, nullptr, sources));
    // Without a UTC argument the conversion gives local time, as the file name needs. At 23:30 UTC
    // on 1 May in a zone two hours ahead, the name carries 2 May and 013000, while the timestamp
    // inside reads 23:30 on 1 May. The clock is read again here, so the seconds may differ as
    // well.
    const QDateTime now = sources.clock != nullptr
                              ? QDateTime::fromMSecsSinceEpoch(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                                   sources.clock->now().time_since_epoch())
                                                                   .count())
                              : QDateTime::currentDateTime();
    std::optional<QString> chosen = savePanel.runModal({.suggestedFileName = suggestedFileName(now)});
    // An empty path counts as a cancel. The default outcome has neither path nor failure, which is
    // how the caller can tell it from a write that was attempted.
    if (!chosen || chosen->isEmpty()) {
        return {};
    }
    return {.path = chosen, .failure = ChosenFile::write(*chosen, text.toUtf8())};
}

}  // namespace SensorDump
