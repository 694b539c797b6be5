/*
 * Converts a whole report to the record that is stored and back again. The report's profile and
 * summary are flattened into one level of fields going in, and regrouped coming out, while the
 * samples are handed one by one to StoredSample. Whole numbers are 64 bits wide in the record and
 * are narrowed to int only when the report is rebuilt.
 */
#include "history/StoredTest.h"

#include "history/StoredJsonValues.h"
#include "history/WholeNumber.h"

using StoredJson::finiteOrZero;

namespace {

// Replaces an invalid date already in the record, so that the record and its written form agree on
// the reference date.
QDateTime storedDate(const QDateTime& date)
{
    return date.isValid() ? date : *StoredJson::dateFromSecondsSinceReferenceDate(0);
}

// Keeps "no value" distinct from 0: an absent count stays absent, and only a present one is
// narrowed.
std::optional<int> narrowed(const std::optional<std::int64_t>& value)
{
    return value ? std::optional<int>(WholeNumber::narrowedOrZero(*value)) : std::nullopt;
}

}  // namespace

StoredTest StoredTest::fromReport(const ReportData& report, const QString& testID)
{
    const SystemProfile& profile = report.profile;
    const SessionSummary& summary = report.summary;
    // sampleCount is taken from the summary, so it may differ from the number of samples copied
    // below.
    StoredTest test{
        .testID = testID,
        .chip = profile.chip,
        .model = profile.model,
        .hostName = profile.hostName,
        .cpuCoreCount = profile.cpuCoreCount,
        .gpuCoreCount = profile.gpuCoreCount.value_or(0),
        .gpuClusterCount = profile.gpuClusterCount,
        .neCoreCount = profile.neCoreCount,
        .totalMemoryGB = finiteOrZero(profile.totalMemoryGB),
        .operatingSystem = profile.operatingSystem,
        .startedAt = storedDate(report.startedAt),
        .endedAt = storedDate(report.endedAt),
        .durationSeconds = finiteOrZero(summary.durationSeconds),
        .displayDurationSeconds = finiteOrZero(summary.displayDurationSeconds),
        .sampleCount = summary.sampleCount,
        .peakCPU = finiteOrZero(summary.peakCPUUsagePercent),
        .avgCPU = finiteOrZero(summary.averageCPUUsagePercent),
        .peakGPU = finiteOrZero(summary.peakGPUUsagePercent),
        .completed = report.completed,
        .samples = {},
    };
    test.samples.reserve(report.samples.size());
    for (const MetricSample& sample : report.samples) {
        test.samples.push_back(StoredSample::fromSample(sample));
    }
    return test;
}

ReportData StoredTest::makeReportData(const NeuralEngineCoreLookup& neuralEngineCores) const
{
    std::optional<int> neCores = narrowed(neCoreCount);
    // The test is on the stored member, not on the narrowed result, so a stored 0 stands and the
    // lookup is not asked. The second condition skips an empty function, the default argument,
    // whose call would throw.
    if (!neCoreCount && neuralEngineCores) {
        neCores = neuralEngineCores(model);
    }
    // The start and end dates go into both the summary and the report, in local time, while the
    // timestamps of the samples stay in UTC. A missing display duration falls back to the measured
    // one.
    ReportData report{
        .samples = {},
        .summary =
            SessionSummary{
                .startedAt = startedAt.toLocalTime(),
                .endedAt = endedAt.toLocalTime(),
                .durationSeconds = durationSeconds,
                .displayDurationSeconds = displayDurationSeconds.value_or(durationSeconds),
                .peakCPUUsagePercent = peakCPU,
                .averageCPUUsagePercent = avgCPU,
                .peakGPUUsagePercent = peakGPU,
                .sampleCount = WholeNumber::narrowedOrZero(sampleCount),
            },
        .profile =
            SystemProfile{
                .hostName = hostName,
                .model = model,
                .chip = chip,
                .cpuCoreCount = WholeNumber::narrowedOrZero(cpuCoreCount),
                .totalMemoryGB = totalMemoryGB,
                .gpuName = chip,
                .gpuCoreCount = WholeNumber::narrowedOrZero(gpuCoreCount),
                .gpuClusterCount = narrowed(gpuClusterCount),
                .neCoreCount = neCores,
                .operatingSystem = operatingSystem,
            },
        .startedAt = startedAt.toLocalTime(),
        .endedAt = endedAt.toLocalTime(),
        .completed = completed.value_or(false),
        .testID = testID,
        .sensorInfo = std::nullopt,
    };
    report.samples.reserve(samples.size());
    for (const StoredSample& sample : samples) {
        report.samples.push_back(sample.makeMetricSample());
    }
    return report;
}
