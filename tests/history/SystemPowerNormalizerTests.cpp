#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "SessionLogCapture.h"
#include "common/SessionLog.h"
#include "history/SystemPowerNormalizer.h"
#include "QStringPrinter.h"

namespace {

// One sample a second: package power all in CPU power, plus a system figure.
std::vector<MetricSample> recording(const std::vector<double>& package,
                                    const std::vector<std::optional<double>>& system)
{
    std::vector<MetricSample> samples;
    for (std::size_t i = 0; i < package.size(); ++i) {
        samples.push_back(MetricSample{.elapsedSeconds = static_cast<double>(i),
                                       .cpuUsagePercent = 50.0 + static_cast<double>(i),
                                       .systemPowerWatts = system[i],
                                       .cpuPowerWatts = package[i],
                                       .cpuWorkerCount = 7});
    }
    return samples;
}

std::vector<double> levels(std::initializer_list<std::pair<int, double>> runs)
{
    std::vector<double> values;
    for (const auto& [count, value] : runs) {
        values.insert(values.end(), static_cast<std::size_t>(count), value);
    }
    return values;
}

std::vector<std::optional<double>> present(const std::vector<double>& values)
{
    return {values.begin(), values.end()};
}

struct Normalized {
    std::vector<MetricSample> output;
    std::vector<QString> log;
};

Normalized normalize(const std::vector<MetricSample>& samples)
{
    Normalized run;
    run.output = SystemPowerNormalizer::normalize(samples, [&run](const QString& line) { run.log.push_back(line); });
    return run;
}

// Same samples, same order, same identities: nothing was changed.
void expectUnchanged(const std::vector<MetricSample>& input, const std::vector<MetricSample>& output)
{
    ASSERT_EQ(output.size(), input.size());
    for (std::size_t i = 0; i < input.size(); ++i) {
        EXPECT_EQ(output[i].id, input[i].id) << i;
        EXPECT_EQ(output[i].systemPowerWatts, input[i].systemPowerWatts) << i;
    }
}

}  // namespace

TEST(SystemPowerNormalizerTest, NeedsSixtySamples)
{
    const auto few = recording(levels({{59, 10.0}}), present(levels({{30, 15.0}, {29, 25.0}})));
    const Normalized skipped = normalize(few);
    expectUnchanged(few, skipped.output);
    EXPECT_EQ(skipped.log, std::vector<QString>{"SystemPowerNormalizer: skipped (only 59 samples, need >= 60)"});

    const auto enough = recording(levels({{60, 10.0}}), present(levels({{30, 15.0}, {30, 25.0}})));
    const Normalized processed = normalize(enough);
    ASSERT_EQ(processed.log.size(), 1u);
    EXPECT_TRUE(processed.log[0].startsWith("SystemPowerNormalizer: delta=")) << processed.log[0].toStdString();
}

TEST(SystemPowerNormalizerTest, TheApplicationsSinkWritesTheSessionLog)
{
    SessionLogCapture capture;
    SystemPowerNormalizer::normalize(recording(levels({{59, 10.0}}), present(levels({{59, 15.0}}))), sessionLogSink());
    EXPECT_EQ(capture.finish(), QStringList{"SystemPowerNormalizer: skipped (only 59 samples, need >= 60)"});
}

TEST(SystemPowerNormalizerTest, FirstSampleWithoutSystemPowerChangesNothingAndLogsNothing)
{
    std::vector<std::optional<double>> system = present(levels({{30, 15.0}, {40, 25.0}}));
    system[0].reset();
    const auto samples = recording(levels({{70, 10.0}}), system);
    const Normalized run = normalize(samples);
    expectUnchanged(samples, run.output);
    EXPECT_TRUE(run.log.empty());

    const auto onAC = recording(levels({{70, 10.0}}), std::vector<std::optional<double>>(70));
    const Normalized none = normalize(onAC);
    expectUnchanged(onAC, none.output);
    EXPECT_TRUE(none.log.empty());
}

TEST(SystemPowerNormalizerTest, SkipReasons)
{
    // 10.000 and 10.001 W: the decimal step of 0.001 W, which is no change point
    // (its binary difference is a hair under the threshold).
    std::vector<double> flickering;
    flickering.reserve(60);
    for (int i = 0; i < 60; ++i) {
        flickering.push_back(i % 2 == 0 ? 10.0 : 10.001);
    }
    const struct {
        const char* name;
        std::vector<double> package;
        std::vector<std::optional<double>> system;
        const char* line;
    } cases[] = {
        {"constant system figure", levels({{60, 5.0}}), present(levels({{60, 10.0}})),
         "SystemPowerNormalizer: skipped (System value never changed)"},
        {"a step of 0.001 W", levels({{60, 5.0}}), present(flickering),
         "SystemPowerNormalizer: skipped (System value never changed)"},
        {"system never above package", levels({{60, 20.0}}), present(levels({{30, 15.0}, {30, 20.0}})),
         "SystemPowerNormalizer: skipped (no samples with System > Package)"},
        {"delta 0.49 W", levels({{60, 10.0}}), present(levels({{30, 10.49}, {30, 10.49}})),
         "SystemPowerNormalizer: skipped (avgSystemDelta 0.49W out of bounds [0.5, 30.0]W)"},
        {"delta 30.5 W", levels({{60, 10.0}}), present(levels({{30, 40.5}, {30, 40.5}})),
         "SystemPowerNormalizer: skipped (avgSystemDelta 30.50W out of bounds [0.5, 30.0]W)"},
        // Exactly 0.5 and exactly 30 pass the bounds and stop at the next check.
        {"delta exactly 0.5 W", levels({{60, 10.0}}), present(levels({{60, 10.5}})),
         "SystemPowerNormalizer: skipped (System value never changed)"},
        {"delta exactly 30 W", levels({{60, 10.0}}), present(levels({{60, 40.0}})),
         "SystemPowerNormalizer: skipped (System value never changed)"},
    };
    for (const auto& c : cases) {
        const auto samples = recording(c.package, c.system);
        const Normalized run = normalize(samples);
        expectUnchanged(samples, run.output);
        EXPECT_EQ(run.log, std::vector<QString>{QString::fromLatin1(c.line)}) << c.name;
    }

    // Every block of one sample's duration... all at the same elapsed time.
    auto instant = recording(levels({{60, 10.0}}), present(levels({{30, 15.0}, {30, 16.0}})));
    for (MetricSample& sample : instant) {
        sample.elapsedSeconds = 0;
    }
    const Normalized run = normalize(instant);
    expectUnchanged(instant, run.output);
    EXPECT_EQ(run.log, std::vector<QString>{"SystemPowerNormalizer: skipped (no valid block durations)"});
}

TEST(SystemPowerNormalizerTest, BlockAtExactlyTheToleranceIsNotFlagged)
{
    // Package 10 W; the system sits 0.75 W below and above the expected 15 W.
    // delta = 15 - 10 = 5, tol = 0.15 * 5 = 0.75 exactly.
    const auto atTolerance = recording(levels({{60, 10.0}}), present(levels({{30, 14.25}, {30, 15.75}})));
    const Normalized within = normalize(atTolerance);
    expectUnchanged(atTolerance, within.output);
    EXPECT_EQ(within.log, std::vector<QString>{"SystemPowerNormalizer: delta=5.00W tol=0.75W minTime=29.00s "
                                               "blocks=2 reconstructed=0 trendSplits=0 changedSamples=0"});

    // A little further out both blocks are flagged and rebuilt flat at delta + 10.
    const auto beyond = recording(levels({{60, 10.0}}), present(levels({{30, 14.0}, {30, 16.0}})));
    const Normalized rebuilt = normalize(beyond);
    EXPECT_EQ(rebuilt.log, std::vector<QString>{"SystemPowerNormalizer: delta=5.00W tol=0.75W minTime=29.00s "
                                                "blocks=2 reconstructed=2 trendSplits=0 changedSamples=60"});
    for (const MetricSample& sample : rebuilt.output) {
        EXPECT_EQ(sample.systemPowerWatts, 15.0);
    }
}

TEST(SystemPowerNormalizerTest, TwoLevelRecordingRebuildsTheBlockThatLagsBehind)
{
    // Package steps from 10 W to 20 W at 60 s; the system figure moves from 15
    // to 25 W already at 40 s. Means: system 21.67 W, package 15 W, so
    // delta = 6.67 W and tol = 1.00 W. Block [0, 40): expected 16.67 W, actual
    // 15 W: too low, rebuilt flat at 16.67 W. Block [40, 120): expected
    // 6.67 + 17.5 = 24.17 W, actual 25 W: within tolerance. Shortest block 39 s.
    const auto samples = recording(levels({{60, 10.0}, {60, 20.0}}), present(levels({{40, 15.0}, {80, 25.0}})));
    const Normalized run = normalize(samples);

    EXPECT_EQ(run.log, std::vector<QString>{"SystemPowerNormalizer: delta=6.67W tol=1.00W minTime=39.00s "
                                            "blocks=2 reconstructed=1 trendSplits=0 changedSamples=40"});
    ASSERT_EQ(run.output.size(), 120u);
    const double delta = (40 * 15.0 + 80 * 25.0) / 120 - 15.0;
    for (std::size_t i = 0; i < 40; ++i) {
        const MetricSample& out = run.output[i];
        EXPECT_DOUBLE_EQ(*out.systemPowerWatts, delta + 10.0) << i;
        EXPECT_NE(out.id, samples[i].id);
        EXPECT_EQ(out.cpuUsagePercent, samples[i].cpuUsagePercent) << "everything else is copied";
        EXPECT_EQ(out.elapsedSeconds, samples[i].elapsedSeconds);
        EXPECT_EQ(out.cpuWorkerCount, 7);
    }
    for (std::size_t i = 40; i < 120; ++i) {
        EXPECT_EQ(run.output[i].id, samples[i].id) << "an unchanged sample is returned as it came";
    }
}

TEST(SystemPowerNormalizerTest, OppositeStepsSplitTheBlockStart)
{
    // Package dips from 11 W to 10 W at 60 s while the system figure rises from
    // 15 to 15.5 W: neither block is out of tolerance, but they moved apart,
    // so the first half of the second block [60, 90) takes the midpoint 15.25 W.
    std::vector<double> package = levels({{120, 10.0}});
    package[59] = 11.0;
    const auto samples = recording(package, present(levels({{60, 15.0}, {60, 15.5}})));
    const Normalized run = normalize(samples);

    EXPECT_EQ(run.log, std::vector<QString>{"SystemPowerNormalizer: delta=5.24W tol=0.79W minTime=59.00s "
                                            "blocks=2 reconstructed=0 trendSplits=1 changedSamples=30"});
    for (std::size_t i = 0; i < 120; ++i) {
        const double expected = i < 60 ? 15.0 : (i < 90 ? 15.25 : 15.5);
        EXPECT_EQ(run.output[i].systemPowerWatts, expected) << i;
    }
}

TEST(SystemPowerNormalizerTest, RebuildFollowsShortPackageRunsSampleBySample)
{
    // A flagged block whose package power changes faster than the shortest
    // block lasts: the rebuild halves the range down to pieces of fewer than
    // three samples, which follow each sample's own package power. Block A
    // [0, 10) is too high against flat package power; block B [10, 70) is
    // on target with package power alternating 10 and 12 W every sample.
    std::vector<double> package = levels({{10, 10.0}});
    for (int i = 0; i < 60; ++i) {
        package.push_back(i % 2 == 0 ? 10.0 : 12.0);
    }
    std::vector<std::optional<double>> system = present(levels({{10, 13.0}, {60, 16.0}}));
    // delta = 15.5 - 10.857 = 4.64; block A expected 14.64, actual 13 -> -1;
    // block B expected 15.64, actual 16 -> within tol 0.70.
    const auto samples = recording(package, system);
    const Normalized run = normalize(samples);
    ASSERT_EQ(run.log.size(), 1u);
    EXPECT_TRUE(run.log[0].contains(" minTime=9.00s blocks=2 reconstructed=1 trendSplits=0 changedSamples=10"))
        << run.log[0].toStdString();
    const double mean = (10 * 13.0 + 60 * 16.0) / 70.0;
    const double packageMean = (10 * 10.0 + 30 * 10.0 + 30 * 12.0) / 70.0;
    for (std::size_t i = 0; i < 10; ++i) {
        EXPECT_DOUBLE_EQ(*run.output[i].systemPowerWatts, mean - packageMean + 10.0) << "flat package: one level";
    }

    // Now the flagged block is the alternating one: every run is one second,
    // shorter than the 19 s of the shortest block, so each sample ends up at
    // delta + its own package power. delta = 16.775 - 10.75 = 6.025 W (a
    // hair under in binary, so "6.02"),
    // tol = 0.90 W; block [0, 60) expects 17.03 W and reads 19 W; block
    // [60, 80) expects 16.03 W and reads 10.1 W (flat package: one level).
    std::vector<double> swapped;
    swapped.reserve(80);
    for (int i = 0; i < 60; ++i) {
        swapped.push_back(i % 2 == 0 ? 10.0 : 12.0);
    }
    swapped.insert(swapped.end(), 20, 10.0);
    const auto alternating = recording(swapped, present(levels({{60, 19.0}, {20, 10.1}})));
    const Normalized followed = normalize(alternating);
    EXPECT_EQ(followed.log, std::vector<QString>{"SystemPowerNormalizer: delta=6.02W tol=0.90W minTime=19.00s "
                                                 "blocks=2 reconstructed=2 trendSplits=0 changedSamples=80"});
    const double delta = (60 * 19.0 + 20 * 10.1) / 80.0 - (30 * 10.0 + 30 * 12.0 + 20 * 10.0) / 80.0;
    for (std::size_t i = 0; i < 80; ++i) {
        EXPECT_NEAR(*followed.output[i].systemPowerWatts, delta + swapped[i], 1e-9) << i;
    }
}

TEST(SystemPowerNormalizerTest, AFlatRunExactlyMinTimeLongIsOneLevel)
{
    // Blocks [0, 20), [20, 80) and [80, 140); the first lasts 19 s, the
    // shortest. In the middle block package power wavers between 10.0 and
    // 10.3 W (within tol) for exactly 19 s, from 20 to 39 s, then holds 13 W.
    // All three blocks lie beyond tol and are rebuilt; the wavering run,
    // exactly minTime long, becomes one level at its mean.
    std::vector<double> package = levels({{20, 10.0}});
    for (int i = 0; i < 19; ++i) {
        package.push_back(i % 2 == 0 ? 10.0 : 10.3);
    }
    package.insert(package.end(), 41, 13.0);
    package.insert(package.end(), 60, 10.0);
    const auto samples = recording(package, present(levels({{20, 15.0}, {60, 22.0}, {60, 15.0}})));
    const Normalized run = normalize(samples);
    EXPECT_EQ(run.log, std::vector<QString>{"SystemPowerNormalizer: delta=7.10W tol=1.07W minTime=19.00s "
                                            "blocks=3 reconstructed=3 trendSplits=0 changedSamples=140"});

    double above = 0;
    double packageSum = 0;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        above += *samples[i].systemPowerWatts;
        packageSum += package[i];
    }
    const double delta = above / 140 - packageSum / 140;
    double runSum = 0;
    for (std::size_t i = 20; i < 39; ++i) {
        runSum += package[i];
    }
    for (std::size_t i = 20; i < 39; ++i) {
        EXPECT_DOUBLE_EQ(*run.output[i].systemPowerWatts, delta + runSum / 19) << i;
    }
    for (std::size_t i = 39; i < 80; ++i) {
        EXPECT_DOUBLE_EQ(*run.output[i].systemPowerWatts, delta + 13.0) << i;
    }
}

TEST(SystemPowerNormalizerTest, AbsentSystemValuesMidSeriesAreSkippedAndFilled)
{
    // 15 W, nothing at 30 s, then 25 W: the step is a change point at 31 (the
    // absent value neither cuts a block nor forgets the 15 W before it).
    // delta = 2675 / 119 - 10 = 12.48 W; both blocks lie beyond tol = 1.87 W
    // and are rebuilt flat at delta + 10, the absent sample included.
    std::vector<std::optional<double>> system = present(levels({{30, 15.0}, {1, 0.0}, {89, 25.0}}));
    system[30].reset();
    const auto samples = recording(levels({{120, 10.0}}), system);
    const Normalized run = normalize(samples);
    EXPECT_EQ(run.log, std::vector<QString>{"SystemPowerNormalizer: delta=12.48W tol=1.87W minTime=30.00s "
                                            "blocks=2 reconstructed=2 trendSplits=0 changedSamples=120"});
    const double level = 2675.0 / 119;
    for (std::size_t i = 0; i < 120; ++i) {
        ASSERT_TRUE(run.output[i].systemPowerWatts.has_value()) << i;
        EXPECT_NEAR(*run.output[i].systemPowerWatts, level, 1e-9) << i;
    }

    // An absent value inside a level is no change point either: still two blocks.
    std::vector<std::optional<double>> gap = present(levels({{60, 15.0}, {60, 25.0}}));
    gap[20].reset();
    const Normalized gapped = normalize(recording(levels({{120, 10.0}}), gap));
    ASSERT_EQ(gapped.log.size(), 1u);
    EXPECT_TRUE(gapped.log[0].contains(" blocks=2 ")) << gapped.log[0].toStdString();
}
