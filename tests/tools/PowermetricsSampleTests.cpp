// One sample of the powermetrics stand-in built from a given machine state:
// down ratios, the lowest step of a sleeping cluster and the frequency-state
// tables, as real machines report them.

#include <cmath>

#include <gtest/gtest.h>

#include "PowermetricsSample.h"
#include "PowermetricsSamples.h"

using namespace std::chrono_literals;
using namespace base::plist;

namespace {

// Feeds a hand-made machine state to powermetrics::buildSample and reads the property-list tree it
// returns, without starting the tool. The fixture fills everything but the idle ratios; a test
// sets those, calls build(), and only then looks into the sample through cluster() and cpu(). A
// dvfm_states table is read into steps, whose ratios are summed to a share of the interval and
// averaged to a frequency for comparison with the state that went in.
struct Step {
    double freq = 0;
    std::int64_t usedNs = 0;
    double usedRatio = 0;
};

std::vector<Step> states(plist_t owner)
{
    std::vector<Step> steps;
    for (plist_t entry : elements(member(owner, "dvfm_states"))) {
        // A value that is absent or of another type becomes -1, which is no possible frequency,
        // time or share, so it fails the comparison instead of passing for a real 0.
        steps.push_back({numberValue(member(entry, "freq")).value_or(-1),
                         integerValue(member(entry, "used_ns")).value_or(-1),
                         numberValue(member(entry, "used_ratio")).value_or(-1)});
    }
    return steps;
}

double total(const std::vector<Step>& steps)
{
    double sum = 0;
    for (const auto& step : steps) {
        sum += step.usedRatio;
    }
    return sum;
}

// The frequency the residencies average to, over the active share.
double mean(const std::vector<Step>& steps)
{
    double weighted = 0;
    for (const auto& step : steps) {
        weighted += step.freq * step.usedRatio;
    }
    // The ratios are shares of the whole interval, so the idle part has to be divided out: 0.25 at
    // 2000 MHz weighs 500, and 500 / 0.25 gives 2000 again. A table without any use gives 0 / 0, a
    // NaN that EXPECT_NEAR rejects.
    return weighted / total(steps);
}

class PowermetricsSample : public ::testing::Test {
protected:
    PowermetricsSample()
    {
        auto result = platform::VirtualSocDescriptor::builtIn();
        EXPECT_TRUE(result.descriptor) << result.error;
        descriptor = *result.descriptor;
        // Two efficiency cores (processors 0, 1), two performance cores (2, 3).
        activity.clusters = {{"E-Cluster", true, 0, 2, 1500}, {"P-Cluster", false, 2, 2, 2000}};
        // Pairs of processor number and MHz, in step with the clusters above: 0 and 1 run at 1500,
        // 2 and 3 at 2000.
        activity.cores = {{0, 1500}, {1, 1500}, {2, 2000}, {3, 2000}};
        activity.gpuFrequencyMHz = 900;
        activity.gpuBusy = 0.4;
        // The inputs point at the fixture's own members, so a test may still change those up to
        // its call of build().
        inputs.options = &options;
        inputs.hardwareModel = "VirtualMac1,1";
        // Two seconds make a ratio r stand for r * 2e9 ns, the factor the frequency-state test
        // uses.
        inputs.elapsed = 2s;
        inputs.activity = &activity;
        inputs.descriptor = &descriptor;
    }

    // The handle points into the tree held by sample: call build() first, and do not keep a handle
    // across another build().
    plist_t cluster(std::size_t index) { return elements(path(sample.get(), {"processor", "clusters"}))[index]; }
    plist_t cpu(std::size_t clusterIndex, std::size_t index)
    {
        // The index counts within the cluster, so cpu(1, 0) is processor 2.
        return elements(member(cluster(clusterIndex), "cpus"))[index];
    }
    double number(plist_t owner, const char* key) { return numberValue(member(owner, key)).value_or(-1); }

    void build() { sample = powermetrics::buildSample(inputs); }

    platform::VirtualSocDescriptor descriptor;
    powermetrics::Options options;
    platform::ActivityRecord activity;
    powermetrics::SampleInputs inputs;
    Node sample;
};

}  // namespace

TEST_F(PowermetricsSample, OnlyASleepingClusterIsPoweredDownAndItSitsAtItsLowestStep)
{
    // Efficiency cores at most 3 % busy: the cluster sleeps. One performance
    // core works: that cluster is on, its idle core included.
    inputs.idleRatios = {{0, 0.97}, {1, 0.99}, {2, 0.99}, {3, 0.60}};
    build();
    const double down = descriptor.cpu.downShareOfIdle;

    // The activity gives this cluster 1500 MHz; sleeping, it has to report the descriptor's idle
    // frequency instead, in Hz.
    EXPECT_DOUBLE_EQ(number(cluster(0), "freq_hz"), descriptor.cpu.efficiency.idleMHz * 1e6);
    EXPECT_DOUBLE_EQ(number(cpu(0, 0), "freq_hz"), descriptor.cpu.efficiency.idleMHz * 1e6);
    EXPECT_DOUBLE_EQ(number(cpu(0, 0), "down_ratio"), 0.97 * down);
    EXPECT_DOUBLE_EQ(number(cpu(0, 1), "down_ratio"), 0.99 * down);
    // This also bounds the descriptor: 0.99 times its share exceeds 0.9 only if the share is above
    // about 0.909.
    EXPECT_GT(number(cpu(0, 1), "down_ratio"), 0.9);

    // Processor 2 is as idle as processor 1, at 0.99, but processor 3 is 40 % busy and keeps their
    // cluster on. So both report no down time, and processor 2 reports the full 2000 MHz.
    EXPECT_DOUBLE_EQ(number(cluster(1), "freq_hz"), 2000e6);
    EXPECT_EQ(number(cpu(1, 0), "down_ratio"), 0.0) << "a core that is on is not down, however idle";
    EXPECT_EQ(number(cpu(1, 1), "down_ratio"), 0.0);
    EXPECT_EQ(number(cluster(1), "down_ratio"), 0.0);
    EXPECT_DOUBLE_EQ(number(cpu(1, 0), "freq_hz"), 2000e6);
}

TEST_F(PowermetricsSample, AnOfflineProcessorIsDownAtZeroWhateverItsCluster)
{
    // A processor counts as offline by having no idle ratio at all. Processor 0 is 80 % busy,
    // which keeps the cluster on and its own down ratio at 0.
    inputs.idleRatios = {{0, 0.2}, {2, 0.5}, {3, 0.5}};  // processor 1 offline
    build();
    EXPECT_EQ(number(cpu(0, 1), "down_ratio"), 1.0);
    EXPECT_EQ(number(cpu(0, 1), "freq_hz"), 0.0);
    EXPECT_EQ(total(states(cpu(0, 1))), 0.0);
    EXPECT_EQ(number(cpu(0, 0), "down_ratio"), 0.0);
}

TEST_F(PowermetricsSample, FrequencyStateTablesListTheLadderWithResidenciesThatAverageToTheFrequency)
{
    inputs.idleRatios = {{0, 0.99}, {1, 0.99}, {2, 0.75}, {3, 0.60}};
    build();
    const auto eLadder = platform::VirtualSocDescriptor::frequencyLadder(
        descriptor.cpu.efficiency.idleMHz, descriptor.cpu.efficiency.maxMHz, descriptor.cpu.efficiency.ladderSteps);
    const auto pLadder = platform::VirtualSocDescriptor::frequencyLadder(
        descriptor.cpu.performance.idleMHz, descriptor.cpu.performance.maxMHz, descriptor.cpu.performance.ladderSteps);

    struct Case {
        const char* what;
        plist_t owner;
        const std::vector<double>* ladder;
        double share;  // of the interval
        double frequency;
    };
    // A cluster's table covers the whole interval, a core's only its busy part, one minus its idle
    // ratio: 1 - 0.99 = 0.01, 1 - 0.75 = 0.25 and 1 - 0.60 = 0.40. The expected mean is the lowest
    // step for the sleeping cluster and the activity's 2000 MHz for the running one.
    const std::vector<Case> cases = {
        {"sleeping cluster", cluster(0), &eLadder, 1.0, eLadder.front()},
        {"sleeping core", cpu(0, 0), &eLadder, 0.01, eLadder.front()},
        {"running cluster", cluster(1), &pLadder, 1.0, 2000},
        {"running core", cpu(1, 0), &pLadder, 0.25, 2000},
        {"busier core", cpu(1, 1), &pLadder, 0.40, 2000},
    };
    for (const Case& test : cases) {
        const auto steps = states(test.owner);
        // Has to stop the test on a mismatch, since the loop indexes the ladder by the number of
        // steps.
        ASSERT_EQ(steps.size(), test.ladder->size()) << test.what;
        for (std::size_t i = 0; i < steps.size(); ++i) {
            EXPECT_EQ(steps[i].freq, (*test.ladder)[i]) << test.what;
            // Nanoseconds are whole numbers and the ratio is not, hence the tolerance of 1 ns.
            EXPECT_NEAR(static_cast<double>(steps[i].usedNs), steps[i].usedRatio * 2e9, 1.0) << test.what;
        }
        EXPECT_NEAR(total(steps), test.share, 1e-9) << test.what;
        // Only the average has to meet the frequency; 2000 MHz need not be a step of the ladder
        // itself.
        EXPECT_NEAR(mean(steps), test.frequency, 1e-6) << test.what;
    }

    const auto gpu = states(member(sample.get(), "gpu"));
    ASSERT_EQ(gpu.size(), static_cast<std::size_t>(descriptor.gpu.ladderSteps));
    EXPECT_EQ(gpu.front().freq, descriptor.gpu.idleMHz);
    EXPECT_EQ(gpu.back().freq, descriptor.gpu.maxMHz);
    // The activity's gpuBusy of 0.4 and, below, its 900 MHz come back out of the table.
    EXPECT_NEAR(total(gpu), 0.4, 1e-9);
    EXPECT_NEAR(mean(gpu), 900, 1e-6);
}
