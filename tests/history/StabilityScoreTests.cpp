/*
 * Checks the stability score from the bottom up: one series, the readings taken from samples, and
 * the overall figure. A series is scored as the mean of its values relative to a high reference
 * value, with 100 as the ceiling. Readings at or below a threshold stay out of their series, and a
 * component left without values scores 100. The Neural Engine is different: its score is the share
 * of samples in which it was active. The overall score weighs the four components equally.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "history/StabilityScore.h"

namespace {

// Expands pairs of count and value into one series, in the given order.
std::vector<double> repeated(std::initializer_list<std::pair<int, double>> runs)
{
    std::vector<double> values;
    for (const auto& [count, value] : runs) {
        values.insert(values.end(), static_cast<std::size_t>(count), value);
    }
    return values;
}

MetricSample sample(std::vector<CPUClusterSample> clusters, std::optional<double> gpuGHz = std::nullopt,
                    std::optional<double> neWatts = std::nullopt)
{
    return MetricSample{.nePowerWatts = neWatts, .cpuClusters = std::move(clusters), .gpuFrequencyGHz = gpuGHz};
}

// Sets only the core frequencies and leaves the cluster's own at its default, so the expected
// results rest on the cores alone.
CPUClusterSample cluster(bool efficiency, std::initializer_list<double> frequencies)
{
    CPUClusterSample result{.isEfficiency = efficiency};
    for (double frequency : frequencies) {
        result.cores.push_back(CPUCoreSample{.frequencyGHz = frequency});
    }
    return result;
}

}  // namespace

// The cases fit a reference at index floor(0.95 n) of the sorted values: 3 for n = 4, 19 for both
// 20 and 21, 95 for 100. With 95 low and 5 high values it is 2.0, which gives (95 * 0.5 + 5) / 100
// = 52.5%. Values above the reference count as 1, so a spike cannot lift the score. An empty
// series, or a reference that is not positive or not a number, gives 100.
TEST(StabilityScoreTest, SeriesScoresAgainstTheNinetyFifthPercentile)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        const char* name;
        std::vector<double> values;
        double expected;
    } cases[] = {
        {"empty", {}, 100},
        {"1,2,3,4 against 4", {1, 2, 3, 4}, 62.5},
        {"19 at 3.0, one at 3.6 (n=20: the maximum is the reference)", repeated({{19, 3.0}, {1, 3.6}}),
         (19 * (3.0 / 3.6) + 1) / 20 * 100},
        {"20 at 3.0, one at 3.6 (n=21: a single spike is not the reference)", repeated({{20, 3.0}, {1, 3.6}}), 100},
        {"ten at 3.0, ten at 1.5", repeated({{10, 3.0}, {10, 1.5}}), 75},
        {"ninety at 3.2, ten at 2.4", repeated({{90, 3.2}, {10, 2.4}}), 97.5},
        {"96 low, 4 high: index 95 is low", repeated({{96, 1.0}, {4, 2.0}}), 100},
        {"95 low, 5 high: index 95 is high", repeated({{95, 1.0}, {5, 2.0}}), 52.5},
        {"reference 0", {0, 0, 0}, 100},
        {"negative reference", {-2, -1}, 100},
        {"reference not a number", {nan}, 100},
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(seriesStabilityPercent(c.values), c.expected) << c.name;
    }
    // A written-out number for the same series as above, independent of the formula in the table:
    // (19 * 0.8333 + 1) / 20.
    EXPECT_NEAR(seriesStabilityPercent(repeated({{19, 3.0}, {1, 3.6}})), 84.1666666666, 1e-9);
}

// Readings of exactly 0.1 GHz for a core, 0.01 GHz for the GPU and 0.01 W for the Neural Engine
// are left out; a value has to exceed its threshold.
TEST(StabilityScoreTest, ThresholdsAreStrict)
{
    const std::vector<MetricSample> samples{
        // P: 3.0 (0.1 left out); E: only 0.1 -> no value; GPU 0.01 left out; NE 0.01 not active.
        sample({cluster(false, {3.0, 0.1}), cluster(true, {0.1})}, 0.01, 0.01),
        // P: mean of both P clusters in order = 1.5; E: 2.0; GPU 1.2; NE active.
        sample({cluster(false, {1.0}), cluster(true, {2.0}), cluster(false, {2.0})}, 1.2, 0.5),
        // No clusters, no GPU, no NE reading.
        sample({}),
    };
    EXPECT_DOUBLE_EQ(*pCoreFrequency(samples[0]), 3.0);
    EXPECT_FALSE(eCoreFrequency(samples[0]).has_value());
    EXPECT_DOUBLE_EQ(*pCoreFrequency(samples[1]), 1.5);
    EXPECT_FALSE(pCoreFrequency(samples[2]).has_value());

    const ComponentStability stability = componentStabilities(samples);
    // The third sample has no performance cores and adds nothing to the series. The reference is
    // 3.0, so the score is (1 + 0.5) / 2.
    EXPECT_DOUBLE_EQ(stability.pCore, seriesStabilityPercent({3.0, 1.5}));  // 75
    EXPECT_DOUBLE_EQ(stability.eCore, 100);                                 // the one value is its own reference
    EXPECT_DOUBLE_EQ(stability.gpu, 100);                                   // only 1.2 entered the series
    // One active sample out of three; the sample without a reading still counts in the divisor.
    EXPECT_DOUBLE_EQ(stability.neuralEngine, 1.0 / 3.0 * 100);
    EXPECT_DOUBLE_EQ(stability.overall(), 0.25 * (((75.0 + 100) + 100) + 100.0 / 3.0));
    EXPECT_EQ(overallStabilityPercent(samples), stability.overall());
}

TEST(StabilityScoreTest, NeuralEngineShareCountsEverySample)
{
    std::vector<MetricSample> full;
    std::vector<MetricSample> half;
    for (int i = 0; i < 10; ++i) {
        full.push_back(sample({cluster(false, {3.0})}, 1.0, 0.5));
        // Even indexes have a reading, five of the ten. The other components score 100 in both
        // recordings, so the overall scores differ by a quarter of 50.
        half.push_back(sample({cluster(false, {3.0})}, 1.0, i % 2 == 0 ? std::optional<double>(0.5) : std::nullopt));
    }
    EXPECT_DOUBLE_EQ(componentStabilities(half).neuralEngine, 50);
    EXPECT_DOUBLE_EQ(overallStabilityPercent(full) - overallStabilityPercent(half), 12.5);

    // With no samples the Neural Engine's share would be 0 / 0, and it is defined as 100 like the
    // other components.
    const ComponentStability none = componentStabilities({});
    EXPECT_EQ(none.pCore, 100);
    EXPECT_EQ(none.eCore, 100);
    EXPECT_EQ(none.gpu, 100);
    EXPECT_EQ(none.neuralEngine, 100);
    EXPECT_EQ(overallStabilityPercent({}), 100);
}
