#pragma once

// A finished test as stored on disk: one compact JSON object per file. The
// members are named after the fields below; dates are seconds (with fraction)
// since 2001-01-01 00:00:00 UTC; an optional member without a value is left
// out, and on reading a missing member and a null one both mean "no value".
// Members the reader does not know are ignored. There is no format version.

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "model/ReportData.h"
#include "history/StoredSample.h"

struct StoredTest {
    std::optional<QString> testID;  // always written
    QString chip;
    QString model;
    QString hostName;
    std::int64_t cpuCoreCount = 0;
    std::int64_t gpuCoreCount = 0;  // 0 when the profile has none
    std::optional<std::int64_t> gpuClusterCount;
    std::optional<std::int64_t> neCoreCount;
    double totalMemoryGB = 0;
    QString operatingSystem;
    QDateTime startedAt;
    QDateTime endedAt;
    double durationSeconds = 0;
    std::optional<double> displayDurationSeconds;  // always written
    std::int64_t sampleCount = 0;
    double peakCPU = 0;
    double avgCPU = 0;
    double peakGPU = 0;
    std::optional<bool> completed;  // always written
    std::vector<StoredSample> samples;

    // The Neural Engine core count the Mac model catalogue holds for a model
    // identifier, or nothing.
    using NeuralEngineCoreLookup = std::function<std::optional<int>(const QString& model)>;

    // The stored form of a report under the given identifier (the report's
    // own testID is not read; its sensor sources are not stored). Figures that
    // are not finite numbers are stored as absent or 0, as for the samples.
    static StoredTest fromReport(const ReportData& report, const QString& testID);

    // The report read back: no sensor sources, the chip text as GPU name, the
    // stored sample count, "completed" false when the member was missing. When
    // the document has no neCoreCount the lookup is asked once for the model.
    ReportData makeReportData(const NeuralEngineCoreLookup& neuralEngineCores = {}) const;

    // decode() and makeReportData() in one pass over the document, each
    // sample made into the report's record as it is read. Nothing when
    // decode() gives nothing.
    static std::optional<ReportData> decodeReport(const QByteArray& bytes,
                                                  const NeuralEngineCoreLookup& neuralEngineCores = {});

    // The document's bytes, or nothing when a number in it is not finite.
    std::optional<QByteArray> encode() const;
    // The test of a document, or nothing when the text is not JSON, its root
    // is not an object, or a member (of the test or of any sample) is missing
    // when required, null when required, or of the wrong form.
    static std::optional<StoredTest> decode(const QByteArray& bytes);
};

// A stored test as the history list reads it: the test without its samples,
// and the overall stability score of the samples, computed while reading
// them so that they are never all held at once.
struct StoredTestOverview {
    StoredTest test;  // samples left empty
    double stabilityPercent = 100;

    // The same rules as StoredTest::decode(): nothing for a document that
    // decode() refuses.
    static std::optional<StoredTestOverview> decode(const QByteArray& bytes);
};
