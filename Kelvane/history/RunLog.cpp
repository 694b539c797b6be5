// The run log of TestHistoryStore: a plain-text description of the latest
// recorded test, replaced after every test. Nothing reads it back.

#include <QStringList>

#include <algorithm>
#include <functional>
#include <system_error>

#include "Base/AtomicFile.h"
#include "common/NumberFormat.h"
#include "history/TestHistoryStore.h"
#include "model/MetricTable.h"

namespace {

QString dateText(const QDateTime& date)
{
    return date.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// The value is in percent already, not a fraction: 12.5 gives "12.5%".
QString percentText(double value)
{
    return NumberFormat::fixed(value, 1) + QLatin1Char('%');
}

// An absent reading shows as "nil" without a unit, so the log keeps it apart from a measured 0.
QString readingText(const std::optional<double>& value, int decimals, const QString& unit)
{
    return value ? NumberFormat::fixed(*value, decimals) + unit : QStringLiteral("nil");
}

// "CPU Power: 12.35 W": the metric's label, then its figure (with its unit
// in 7-bit text when asked) or "nil".
QString metricLine(Metric metric, const std::optional<double>& value, int decimals, bool withUnit)
{
    const MetricInfo& info = metricInfo(metric);
    return info.labelText() + QStringLiteral(": ") +
           readingText(value, decimals, withUnit ? QLatin1Char(' ') + info.plainUnitText() : QString());
}

// Neural Engine power gets three decimals where the other powers get two, so a draw of 0.004 W
// does not show as zero. The temperature line has no unit.
void appendSampleLines(QStringList& lines, const MetricSample& sample)
{
    lines << QStringLiteral("CPU: ") + percentText(sample.cpuUsagePercent) + QStringLiteral(" GPU: ") +
                 percentText(sample.gpuUsagePercent);
    lines << metricLine(Metric::cpuPower, sample.cpuPowerWatts, 2, true);
    lines << metricLine(Metric::gpuPower, sample.gpuPowerWatts, 2, true);
    lines << metricLine(Metric::nePower, sample.nePowerWatts, 3, true);
    lines << metricLine(Metric::eCoreTemperature, sample.temperatures.eCoreAvg, 1, false);
    lines << QStringLiteral("Thermal: ") + sample.thermalState;
}

// One line of the data quality section: its label and the test for whether a sample holds that
// reading. The label is kept as a bare pointer, so it must outlive the entry, as a string literal
// does.
struct DataQualityReading {
    const char* label;
    std::function<bool(const MetricSample&)> present;
};

// The list is built on the first call and shared afterwards. Its order is the order of the lines
// in the log. The tests ask whether a value is there, not what it is, so a reading of 0 counts as
// present.
const std::vector<DataQualityReading>& dataQualityReadings()
{
    static const std::vector<DataQualityReading> readings{
        {"CPU Power", [](const MetricSample& s) { return s.cpuPowerWatts.has_value(); }},
        {"GPU Power", [](const MetricSample& s) { return s.gpuPowerWatts.has_value(); }},
        {"NE Power", [](const MetricSample& s) { return s.nePowerWatts.has_value(); }},
        {"E-Core Temp", [](const MetricSample& s) { return s.temperatures.eCoreAvg.has_value(); }},
        {"P-Core Temp", [](const MetricSample& s) { return s.temperatures.pCoreAvg.has_value(); }},
        {"GPU Temp", [](const MetricSample& s) { return s.temperatures.gpuAvg.has_value(); }},
        {"Package Temp", [](const MetricSample& s) { return s.temperatures.packageTemp.has_value(); }},
        {"CPU Freq", [](const MetricSample& s) { return s.averageCPUFrequencyGHz.has_value(); }},
        {"GPU Freq", [](const MetricSample& s) { return s.gpuFrequencyGHz.has_value(); }},
        {"Cluster data", [](const MetricSample& s) { return !s.cpuClusters.empty(); }},
    };
    return readings;
}

// Both ends are included and count from 0, so a gap of a single sample at index 5 reads "5-5".
QString nilRangeLine(std::size_t first, std::size_t last)
{
    return QStringLiteral("CPU Power nil: samples ") + NumberFormat::integer(static_cast<std::int64_t>(first)) +
           QLatin1Char('-') + NumberFormat::integer(static_cast<std::int64_t>(last));
}

}  // namespace

// Builds the text without touching any file. The summary figures are taken from the report as they
// are, while the data quality counts, the first and last sample and the nil ranges come from
// recordedSamples. The two sample lists may differ in length, which is why both counts are
// written.
QString TestHistoryStore::runLogText(const ReportData& report, const std::vector<MetricSample>& recordedSamples,
                                     const QDateTime& generated)
{
    const SystemProfile& profile = report.profile;
    const SessionSummary& summary = report.summary;
    const std::size_t n = recordedSamples.size();
    const QString count = NumberFormat::integer(static_cast<std::int64_t>(n));

    QStringList lines;
    lines << QStringLiteral("Kelvane Run Log");
    lines << QStringLiteral("Generated: ") + dateText(generated);
    lines << QString();
    lines << QStringLiteral("--- System ---");
    lines << QStringLiteral("Chip: ") + profile.chip;
    lines << QStringLiteral("Model: ") + profile.model;
    lines << QStringLiteral("CPU Cores: ") + NumberFormat::integer(profile.cpuCoreCount);
    // An unknown GPU core count is written as 0, not as "nil".
    lines << QStringLiteral("GPU Cores: ") + NumberFormat::integer(profile.gpuCoreCount.value_or(0));
    lines << QStringLiteral("RAM: ") + NumberFormat::fixed(profile.totalMemoryGB, 0) + QStringLiteral(" GB");
    lines << QStringLiteral("OS: ") + profile.operatingSystem;
    lines << QString();
    lines << QStringLiteral("--- Session ---");
    lines << QStringLiteral("Started: ") + dateText(report.startedAt);
    lines << QStringLiteral("Ended: ") + dateText(report.endedAt);
    lines << QStringLiteral("Duration: ") + NumberFormat::fixed(summary.durationSeconds, 1) +
                 QStringLiteral(" s (display: ") + NumberFormat::fixed(summary.displayDurationSeconds, 1) +
                 QStringLiteral(" s)");
    lines << QStringLiteral("Samples recorded: ") + count;
    lines << QStringLiteral("Samples in report: ") +
                 NumberFormat::integer(static_cast<std::int64_t>(report.samples.size()));
    lines << QStringLiteral("Peak CPU: ") + percentText(summary.peakCPUUsagePercent);
    lines << QStringLiteral("Avg CPU: ") + percentText(summary.averageCPUUsagePercent);
    lines << QStringLiteral("Peak GPU: ") + percentText(summary.peakGPUUsagePercent);
    lines << QString();
    lines << QStringLiteral("--- Data Quality ---");
    for (const DataQualityReading& reading : dataQualityReadings()) {
        // Each reading takes its own pass over the samples. If 118 of 120 samples have a GPU
        // power, the line is "GPU Power: 118/120 samples have data"; without samples it ends in
        // 0/0.
        const auto present = std::count_if(recordedSamples.begin(), recordedSamples.end(), reading.present);
        lines << QLatin1String(reading.label) + QStringLiteral(": ") + NumberFormat::integer(present) +
                     QLatin1Char('/') + count + QStringLiteral(" samples have data");
    }
    lines << QString();
    // front() and back() need at least one sample. With exactly one, the same sample appears under
    // both headings.
    if (n > 0) {
        lines << QStringLiteral("--- First Sample ---");
        appendSampleLines(lines, recordedSamples.front());
        lines << QString();
        lines << QStringLiteral("--- Last Sample ---");
        appendSampleLines(lines, recordedSamples.back());
        lines << QString();
    }
    lines << QStringLiteral("--- Nil Ranges (Power) ---");
    // Holds the first index of the gap being followed and is empty outside a gap. If the CPU power
    // is missing at 0, 1, 2 and 5 of six samples, the loop writes "0-2" on reaching index 3, and
    // the check after it writes "5-5".
    std::optional<std::size_t> runStart;
    for (std::size_t index = 0; index < n; ++index) {
        const bool missing = !recordedSamples[index].cpuPowerWatts.has_value();
        if (missing && !runStart) {
            runStart = index;
        } else if (!missing && runStart) {
            // The gap began at an earlier index, so index is at least 1 here and the subtraction
            // cannot wrap.
            lines << nilRangeLine(*runStart, index - 1);
            runStart.reset();
        }
    }
    // A gap that lasts to the final sample meets no later reading to close it inside the loop. An
    // open gap also means that n is at least 1.
    if (runStart) {
        lines << nilRangeLine(*runStart, n - 1);
    }
    // Line feeds stand only between the lines, so the text does not end in one.
    return lines.join(QLatin1Char('\n'));
}

void TestHistoryStore::writeRunLog(const ReportData& report, const std::vector<MetricSample>& recordedSamples) const
{
    const std::filesystem::path folder = services_.runLogDirectory();
    std::error_code ignored;
    // The overload with an error code does not throw for a folder that cannot be created. The
    // write below is attempted all the same.
    std::filesystem::create_directories(folder, ignored);

    const auto generatedMSecs =
        std::chrono::duration_cast<std::chrono::milliseconds>(services_.now().time_since_epoch()).count();
    // The bytes need a variable of their own: the string_view passed to the write only points into
    // them, so they have to live until it returns.
    const QByteArray text =
        runLogText(report, recordedSamples, QDateTime::fromMSecsSinceEpoch(generatedMSecs)).toUtf8();

    // Written whole or not at all: a failed write leaves the earlier log as it was.
    base::writeFileAtomically(folder / "latest_run.txt", std::string_view(text.constData(), text.size()),
                              {.mode = 0666});
}
