/*
 * Turns a recording into semicolon-separated text and writes it to the file the user picks. The
 * first sample fixes how many core columns there are, and header() and row() are given the same
 * counts, so the titles and the rows stay aligned. Measured values pass through wholeNumber() or
 * wholeThousandths(), which give nothing for a value that does not fit, and cell() makes a 0 of
 * that. save() ties the steps together: it proposes a name for the clock's moment, runs the panel,
 * writes the text and maps a failure to the platform's error domain, where isCancellation() can
 * tell a cancelled panel from a failed write.
 */
#include "history/CSVExport.h"

#include <cerrno>
#include <cmath>
#include <limits>

#include "Platform/Clock.h"
#include "Platform/SavePanel.h"
#include "common/ChosenFile.h"
#include "common/NumberFormat.h"
#include "model/MetricTable.h"

namespace CSVExport {

namespace {

constexpr int kGPUColumns = 4;
constexpr int kEmptyEfficiencyColumns = 4;
constexpr int kEmptyPerformanceColumns = 12;
// Added after the multiplication by 1000, so it is a millionth of a MHz or mW and not of a GHz or
// W.
constexpr double kScaleNudge = 1e-6;

// A cell that holds no number that fits is written as 0.
QString cell(std::optional<std::int64_t> value)
{
    return NumberFormat::integer(value.value_or(0));
}

// The pointers lead into the sample and are valid only as long as it is. The order is that of the
// clusters and then of the cores within each, and it decides which numbered column a core lands
// in.
std::vector<const CPUCoreSample*> coresOf(const MetricSample& sample, bool efficiency)
{
    std::vector<const CPUCoreSample*> cores;
    for (const CPUClusterSample& cluster : sample.cpuClusters) {
        if (cluster.isEfficiency != efficiency) {
            continue;
        }
        for (const CPUCoreSample& core : cluster.cores) {
            cores.push_back(&core);
        }
    }
    return cores;
}

// Appends exactly count fields, whatever this sample holds. With a count of 4, a sample of 2 cores
// gives two readings and two "0" cells, and of 6 cores the last two are dropped.
void appendCoreColumns(QStringList& fields, const MetricSample& sample, bool efficiency, std::size_t count)
{
    const auto cores = coresOf(sample, efficiency);
    for (std::size_t index = 0; index < count; ++index) {
        fields.append(index < cores.size() ? cell(wholeThousandths(cores[index]->frequencyGHz)) : QStringLiteral("0"));
    }
}

// A text as a cell: the separator and line breaks would split the cell or
// the row, so each becomes a blank.
QString textCell(const QString& text)
{
    QString cell = text;
    for (QChar& character : cell) {
        if (character == QLatin1Char(';') || character == QLatin1Char('\n') || character == QLatin1Char('\r')) {
            character = QLatin1Char(' ');
        }
    }
    return cell;
}

// An absent reading and one that does not fit both become 0, so the three powers can be added
// without further checks: 12.5 W gives 12500.
std::int64_t milli(const std::optional<double>& watts)
{
    return watts ? wholeThousandths(*watts).value_or(0) : 0;
}

// An absent reading is 0 already here, while one that does not fit stays empty until cell() writes
// it as 0.
std::optional<std::int64_t> optionalWhole(const std::optional<double>& value)
{
    return value ? wholeNumber(*value) : std::optional<std::int64_t>(0);
}

QString row(const MetricSample& sample, std::size_t position, std::size_t efficiencyColumns,
            std::size_t performanceColumns, const QTimeZone& zone)
{
    QStringList fields;
    fields.append(NumberFormat::integer(static_cast<std::int64_t>(position)));
    // A sample without a battery reading counts as full, unlike the other absent readings, which
    // are written as 0.
    fields.append(sample.batteryPercent ? cell(wholeNumber(*sample.batteryPercent)) : QStringLiteral("100"));
    fields.append(cell(wholeNumber(sample.cpuUsagePercent)));
    fields.append(cell(wholeNumber(sample.gpuUsagePercent)));
    // The load is all or nothing, judged from the power reading alone.
    fields.append(isNeuralEngineBusy(sample.nePowerWatts) ? QStringLiteral("100") : QStringLiteral("0"));
    appendCoreColumns(fields, sample, true, efficiencyColumns);
    appendCoreColumns(fields, sample, false, performanceColumns);
    const QString gpu = sample.gpuFrequencyGHz ? cell(wholeThousandths(*sample.gpuFrequencyGHz)) : QStringLiteral("0");
    // A sample has a single GPU frequency, so the same text fills each cluster column that
    // header() announces.
    for (int column = 0; column < kGPUColumns; ++column) {
        fields.append(gpu);
    }
    const std::int64_t cpuPower = milli(sample.cpuPowerWatts);
    const std::int64_t gpuPower = milli(sample.gpuPowerWatts);
    const std::int64_t nePower = milli(sample.nePowerWatts);
    fields.append(NumberFormat::integer(cpuPower));
    fields.append(NumberFormat::integer(gpuPower));
    fields.append(NumberFormat::integer(nePower));
    // The total adds the truncated milliwatts, so it equals the sum of the three cells beside it:
    // 1.0006 W, 2.0006 W and 0.0006 W give 1000 + 2000 + 0 = 3000, though the exact sum is 3001.8
    // mW. Each part may be close to the 64-bit limit, so both additions are checked, and an
    // overflow writes 0.
    std::int64_t total = 0;
    const bool overflow =
        __builtin_add_overflow(cpuPower, gpuPower, &total) || __builtin_add_overflow(total, nePower, &total);
    fields.append(NumberFormat::integer(overflow ? 0 : total));
    fields.append(cell(optionalWhole(sample.temperatures.eCoreAvg)));
    fields.append(cell(optionalWhole(sample.temperatures.pCoreAvg)));
    fields.append(cell(optionalWhole(sample.temperatures.gpuAvg)));
    fields.append(cell(optionalWhole(sample.temperatures.packageTemp)));
    fields.append(textCell(sample.pressureLevel));
    fields.append(textCell(sample.thermalState));
    fields.append(sample.timestamp.toTimeZone(zone).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
    return fields.join(QLatin1Char(';'));
}

// The columns of whole thousandths (the powers, the frequencies) carry the
// unit one SI prefix below the table's: "W" -> "mW", "GHz" -> "MHz".
enum class Scale { whole, thousandths };

QString thousandthOf(const QString& unit)
{
    static const QString prefixes = QStringLiteral("kMGT");  // each a thousand times the one before
    // A unit of one letter is never taken for a prefix, and the size test also keeps front() from
    // an empty text. For "kHz" the index is 0, so the prefix is dropped and "Hz" remains; for
    // "GHz" it is 2, and the prefix at 1, "M", takes its place.
    const qsizetype prefix = unit.size() > 1 ? prefixes.indexOf(unit.front()) : -1;
    if (prefix < 0) {
        return QLatin1Char('m') + unit;
    }
    return (prefix == 0 ? QString() : QString(prefixes.at(prefix - 1))) + unit.mid(1);
}

// "CPU Load (%)", "CPU Power (mW)": the label and the metric's unit, scaled.
QString column(const QString& label, Metric metric, Scale scale = Scale::whole)
{
    const QString unit = metricInfo(metric).unitText();
    return label + QStringLiteral(" (") + (scale == Scale::thousandths ? thousandthOf(unit) : unit) + QLatin1Char(')');
}

QString column(Metric metric, Scale scale = Scale::whole)
{
    return column(metricInfo(metric).labelText(), metric, scale);
}

// "E-Core 1 (MHz)", ...: one column a core or cluster, numbered from 1.
void appendNumberedColumns(QStringList& fields, const QString& name, std::size_t count, Metric metric)
{
    for (std::size_t index = 1; index <= count; ++index) {
        fields.append(column(name + NumberFormat::integer(std::int64_t(index)), metric, Scale::thousandths));
    }
}

// The titles must stand in the order in which row() appends its fields, since nothing else links a
// field to its title. There are 20 fixed columns besides the core columns, so a recording without
// samples gets 20 + 4 + 12 = 36.
QString header(std::size_t efficiencyColumns, std::size_t performanceColumns)
{
    QStringList fields = {QStringLiteral("Elapsed (sec)"), column(QStringLiteral("Power Source"), Metric::battery),
                          column(Metric::cpuLoad), column(Metric::gpuLoad), column(Metric::neLoad)};
    appendNumberedColumns(fields, QStringLiteral("E-Core "), efficiencyColumns, Metric::eCoreFrequency);
    appendNumberedColumns(fields, QStringLiteral("P-Core "), performanceColumns, Metric::pCoreFrequency);
    appendNumberedColumns(fields, QStringLiteral("GPU Cluster "), std::size_t(kGPUColumns), Metric::gpuFrequency);
    const Scale milli = Scale::thousandths;
    fields << column(Metric::cpuPower, milli) << column(Metric::gpuPower, milli) << column(Metric::nePower, milli)
           << column(QStringLiteral("Total Power"), Metric::packagePower, milli);
    fields << column(Metric::eCoreTemperature) << column(Metric::pCoreTemperature) << column(Metric::gpuTemperature)
           << column(Metric::packageTemperature);
    fields << QStringLiteral("Memory Pressure") << QStringLiteral("Thermal State") << QStringLiteral("Date Time");
    return fields.join(QLatin1Char(';'));
}

}  // namespace

std::optional<std::int64_t> wholeNumber(double value)
{
    // This test has to come before the range test: every comparison with NaN is false, so NaN
    // would pass the range test and reach a cast that is undefined for it.
    if (!std::isfinite(value)) {
        return std::nullopt;
    }
    const double truncated = std::trunc(value);
    // 2^63 is the first double above the range; -2^63 itself fits.
    constexpr double limit = 9223372036854775808.0;
    if (truncated >= limit || truncated < -limit) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(truncated);
}

std::optional<std::int64_t> wholeThousandths(double value)
{
    // The nudge takes the sign of the value, so -1.001 becomes -1001 just as 1.001 becomes 1001. A
    // product that overflows to infinity is turned away by wholeNumber().
    return wholeNumber(value * 1000.0 + std::copysign(kScaleNudge, value));
}

QString fileName(const std::vector<MetricSample>& samples, const QDateTime& now)
{
    std::int64_t minutes = 0;
    if (!samples.empty()) {
        // A started minute counts as a whole one: 60 s gives 1 and 61 s gives 2. A time that is
        // not finite gives 0.
        minutes = wholeNumber(std::ceil(samples.back().elapsedSeconds / 60.0)).value_or(0);
    }
    return QStringLiteral("Kelvane_StressTest_") + NumberFormat::integer(minutes) + QStringLiteral("min_") +
           now.toString(QStringLiteral("yyyyMMdd_HHmmss")) + QStringLiteral(".csv");
}

QString text(const std::vector<MetricSample>& samples, const QTimeZone& zone)
{
    std::size_t efficiencyColumns = kEmptyEfficiencyColumns;
    std::size_t performanceColumns = kEmptyPerformanceColumns;
    // The default counts serve only a recording without samples. A first sample without clusters
    // gives no core columns at all, and the cores of later samples are then left out.
    if (!samples.empty()) {
        efficiencyColumns = coresOf(samples.front(), true).size();
        performanceColumns = coresOf(samples.front(), false).size();
    }
    QString result = header(efficiencyColumns, performanceColumns);
    result.append(QLatin1Char('\n'));
    for (std::size_t position = 0; position < samples.size(); ++position) {
        result.append(row(samples[position], position, efficiencyColumns, performanceColumns, zone));
        result.append(QLatin1Char('\n'));
    }
    return result;
}

namespace {

// The platform's file errors (Cocoa error domain).
constexpr const char* kCocoaErrorDomain = "NSCocoaErrorDomain";
constexpr int kUserCancelledError = 3072;
constexpr int kFileWriteUnknownError = 512;
constexpr int kFileWriteNoPermissionError = 513;
constexpr int kFileWriteOutOfSpaceError = 640;

// Reads the failure's code as an errno value and replaces the domain and the code but keeps the
// message. ENOSPC, for example, becomes 640, and a code not listed becomes 512. None of the
// results is the cancel code, so a failed write is not mistaken for a cancelled panel.
base::Error writeError(const base::Error& failure)
{
    int code = kFileWriteUnknownError;
    switch (failure.code) {
    case EACCES:
    case EPERM:
    case EROFS: code = kFileWriteNoPermissionError; break;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: code = kFileWriteOutOfSpaceError; break;
    default: break;
    }
    return base::Error{kCocoaErrorDomain, code, failure.message};
}

QDateTime dateOf(const platform::Clock& clock)
{
    const auto since = clock.now().time_since_epoch();
    // The date is in local time, so the proposed file name shows the user's own clock.
    return QDateTime::fromMSecsSinceEpoch(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

}  // namespace

std::variant<QString, base::Error> save(const std::vector<MetricSample>& samples, platform::SavePanel& savePanel,
                                        const platform::Clock& clock)
{
    // The moment is taken before the panel opens, so the name does not change with the time the
    // user spends in it.
    const QString suggested = CSVExport::fileName(samples, dateOf(clock));
    const std::optional<QString> chosen = savePanel.runModal(
        {.suggestedFileName = suggested, .allowedContentTypes = {platform::ContentType::commaSeparatedText}});
    // An empty path is treated like a dismissed panel, and nothing is written.
    if (!chosen || chosen->isEmpty()) {
        return userCancelled(QStringLiteral("The operation couldn’t be completed. (Cocoa error 3072.)"));
    }
    // Written whole to a temporary file that then replaces the destination.
    if (const auto failure = ChosenFile::write(*chosen, CSVExport::text(samples).toUtf8())) {
        return writeError(*failure);
    }
    return *chosen;
}

base::Error userCancelled(const QString& description)
{
    return base::Error{kCocoaErrorDomain, kUserCancelledError, description.toStdString()};
}

bool isCancellation(const base::Error& failure)
{
    // The domain is compared as well, because the same number can mean something else in another
    // domain.
    return failure.domain == kCocoaErrorDomain && failure.code == kUserCancelledError;
}

}  // namespace CSVExport
