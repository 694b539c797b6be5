#include "StoredTest.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "StoredJson.h"
#include "WholeNumber.h"

using StoredJson::finiteOrZero;

namespace {

QDateTime storedDate(const QDateTime& date)
{
    return date.isValid() ? date : *StoredJson::dateFromSecondsSinceReferenceDate(0);
}

std::optional<int> narrowed(const std::optional<std::int64_t>& value)
{
    return value ? std::optional<int>(WholeNumber::narrowedOrZero(*value)) : std::nullopt;
}

}  // namespace

StoredTest StoredTest::fromReport(const ReportData& report, const QString& testID)
{
    const SystemProfile& profile = report.profile;
    const SessionSummary& summary = report.summary;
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
    if (!neCoreCount && neuralEngineCores) {
        neCores = neuralEngineCores(model);
    }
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

std::optional<QByteArray> StoredTest::encode() const
{
    StoredJson::Writer writer;
    QJsonObject root;
    if (testID) {
        root.insert(QLatin1String("testID"), *testID);
    }
    root.insert(QLatin1String("chip"), chip);
    root.insert(QLatin1String("model"), model);
    root.insert(QLatin1String("hostName"), hostName);
    writer.integer(root, QLatin1String("cpuCoreCount"), cpuCoreCount);
    writer.integer(root, QLatin1String("gpuCoreCount"), gpuCoreCount);
    writer.optionalInteger(root, QLatin1String("gpuClusterCount"), gpuClusterCount);
    writer.optionalInteger(root, QLatin1String("neCoreCount"), neCoreCount);
    writer.number(root, QLatin1String("totalMemoryGB"), totalMemoryGB);
    root.insert(QLatin1String("operatingSystem"), operatingSystem);
    writer.date(root, QLatin1String("startedAt"), startedAt);
    writer.date(root, QLatin1String("endedAt"), endedAt);
    writer.number(root, QLatin1String("durationSeconds"), durationSeconds);
    writer.optionalNumber(root, QLatin1String("displayDurationSeconds"), displayDurationSeconds);
    writer.integer(root, QLatin1String("sampleCount"), sampleCount);
    writer.number(root, QLatin1String("peakCPU"), peakCPU);
    writer.number(root, QLatin1String("avgCPU"), avgCPU);
    writer.number(root, QLatin1String("peakGPU"), peakGPU);
    if (completed) {
        root.insert(QLatin1String("completed"), *completed);
    }
    QJsonArray storedSamples;
    for (const StoredSample& sample : samples) {
        storedSamples.append(sample.toJson(writer));
        if (!writer.ok()) {
            return std::nullopt;
        }
    }
    root.insert(QLatin1String("samples"), storedSamples);
    if (!writer.ok()) {
        return std::nullopt;
    }
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

std::optional<StoredTest> StoredTest::decode(const QByteArray& bytes)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        return std::nullopt;
    }
    const QJsonObject root = document.object();
    StoredJson::Reader reader;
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
    const QJsonArray storedSamples = reader.array(root, QLatin1String("samples"));
    if (!reader.ok()) {
        return std::nullopt;
    }
    test.samples.reserve(static_cast<std::size_t>(storedSamples.size()));
    for (const QJsonValue& value : storedSamples) {
        if (!value.isObject()) {
            return std::nullopt;
        }
        test.samples.push_back(StoredSample::fromJson(value.toObject(), reader));
        if (!reader.ok()) {
            return std::nullopt;
        }
    }
    return test;
}
