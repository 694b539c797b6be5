/*
 * Pins the small value types that recorded tests are built from: the duration presets with their
 * raw strings, the sample with its copy and hint functions, and the generator of record
 * identifiers. The preset strings and hints are compared with literal texts, so a renamed value
 * shows up as a failure. The identifier test runs the generator on several threads at once and
 * looks for repeats afterwards.
 */
#include <gtest/gtest.h>

#include <QSet>

#include <thread>
#include <vector>

#include "model/DurationPreset.h"
#include "model/MetricSample.h"
#include "model/RecordIdentifier.h"
#include "model/ReportData.h"
#include "QStringPrinter.h"

TEST(DurationPreset, RawValuesSecondsAndLabels)
{
    struct Row {
        DurationPreset preset;
        const char* raw;
        int seconds;
        const char* label;
    };
    // The rows stand in the order of allCases, since the loop compares both lists by index.
    const Row rows[] = {
        {DurationPreset::fiveMinutes, "fiveMinutes", 300, "5 min"},
        {DurationPreset::tenMinutes, "tenMinutes", 600, "10 min"},
        {DurationPreset::twentyMinutes, "twentyMinutes", 1200, "20 min"},
        {DurationPreset::thirtyMinutes, "thirtyMinutes", 1800, "30 min"},
        {DurationPreset::oneHour, "oneHour", 3600, "1 hour"},
    };
    // Equal sizes are asserted first, because the loop would otherwise index past the end of a
    // shorter allCases.
    ASSERT_EQ(DurationPreset::allCases().size(), std::size(rows));
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const auto& row = rows[i];
        EXPECT_EQ(DurationPreset::allCases()[i], row.preset);
        EXPECT_EQ(row.preset.rawValue(), row.raw);
        EXPECT_EQ(row.preset.id(), row.raw);
        EXPECT_EQ(row.preset.seconds(), row.seconds);
        EXPECT_EQ(row.preset.label(), row.label);
        EXPECT_EQ(DurationPreset::fromRawValue(QString::fromLatin1(row.raw)), row.preset);
    }
    // Parsing is exact: a different case, an empty text or a trailing space gives no preset
    // instead of a near match.
    for (const char16_t* other : {u"OneHour", u"", u"oneHour "}) {
        EXPECT_EQ(DurationPreset::fromRawValue(QStringView(other)), std::nullopt);
    }
}

TEST(MetricSample, WithSystemPowerIsANewSampleWithTheSameReadings)
{
    const MetricSample sample{
        .timestamp = QDateTime::fromSecsSinceEpoch(1700000000),
        .elapsedSeconds = 12,
        .cpuUsagePercent = 97.5,
        .thermalState = "Stable",
        .systemPowerWatts = 30.0,
        .cpuClusters = {CPUClusterSample{.name = "E-Cluster", .isEfficiency = true}},
        .temperatures = {.packageTemp = 61.0},
    };
    const auto changed = sample.withSystemPowerWatts(42.5);
    // The copy is a record of its own and gets a new identifier, while the nested cluster keeps
    // the one it had.
    EXPECT_NE(changed.id, sample.id);
    EXPECT_EQ(changed.timestamp, sample.timestamp);
    EXPECT_EQ(changed.systemPowerWatts, 42.5);
    EXPECT_EQ(changed.cpuUsagePercent, 97.5);
    EXPECT_EQ(changed.cpuClusters.front().id, sample.cpuClusters.front().id);
    EXPECT_EQ(changed.temperatures.packageTemp, 61.0);
    // An empty argument clears the earlier 30.0 W rather than leaving it in place.
    EXPECT_EQ(sample.withSystemPowerWatts(std::nullopt).systemPowerWatts, std::nullopt);

    EXPECT_NE(MetricSample{}.id, MetricSample{}.id);
    EXPECT_EQ(ReportData{}.testID, std::nullopt);
}

TEST(MetricSample, ThermalHints)
{
    EXPECT_EQ(MetricSample::thermalHintFor("Stable"), "No thermal throttling detected");
    EXPECT_EQ(MetricSample::thermalHintFor("Reduced"), "Thermal load is increasing");
    EXPECT_EQ(MetricSample::thermalHintFor("Throttling"), "Performance is being reduced by heat");
    EXPECT_EQ(MetricSample::thermalHintFor("Critical"), "Severe thermal reduction detected");
    EXPECT_EQ(MetricSample::thermalHintFor("Unknown"), "Thermal telemetry is unavailable");
    // Matching is case-sensitive, so the lower-case spelling gets the same hint as an unknown
    // state.
    EXPECT_EQ(MetricSample::thermalHintFor("stable"), "Thermal telemetry is unavailable");
}

TEST(RecordIdentifier, UniqueAcrossThreadsAndShapedAsVersionFour)
{
    constexpr int perThread = 20000;
    // Each thread fills its own inner vector, so no lock is needed. The outer vector has its final
    // size before the threads start, which keeps the captured references valid.
    std::vector<std::vector<QUuid>> made(4);
    std::vector<std::thread> threads;
    threads.reserve(made.size());
    for (auto& list : made) {
        threads.emplace_back([&list] {
            list.reserve(perThread);
            for (int i = 0; i < perThread; ++i) {
                list.push_back(newRecordIdentifier());
            }
        });
    }
    for (std::thread& thread : threads) {
        // Joining comes before the lists are read; reading them earlier would race with the
        // writers.
        thread.join();
    }
    QSet<QUuid> seen;
    for (const auto& list : made) {
        for (const QUuid& id : list) {
            seen.insert(id);
        }
    }
    // The set drops duplicates, so a single repeat among the 80000 identifiers makes it smaller
    // than expected.
    EXPECT_EQ(seen.size(), 4 * perThread);
    const QUuid one = newRecordIdentifier();
    // Qt calls version 4 Random, and DCE is the variant that goes with it.
    EXPECT_EQ(one.version(), QUuid::Random);
    EXPECT_EQ(one.variant(), QUuid::DCE);
    EXPECT_FALSE(one.isNull());
}
