// The powermetrics stand-in as a real process: framing, keys, sample count,
// samplers and refused options.

#include <set>

#include <gtest/gtest.h>

#include "PowermetricsSamples.h"
#include "ProcessRunner.h"

namespace {

// Runs the built tool as a child process and judges it by exit status, standard output and
// standard error. Output of accepted runs goes through decodeSamples, and the checks then look
// into the resulting trees with member() and path(). Refused command lines must write nothing to
// standard output and explain themselves on standard error.
const std::filesystem::path kTool = KELVANE_POWERMETRICS_BUILD_PATH;

}  // namespace

TEST(PowermetricsTool, WritesNulFramedPropertyListsWithTheKeysReadersUse)
{
    const auto run =
        runProcess(kTool, {"-i", "100", "-n", "2", "-f", "plist", "--samplers", "cpu_power,gpu_power,thermal"});
    ASSERT_FALSE(run.timedOut);
    ASSERT_EQ(run.exitCode, 0) << run.standardError;
    EXPECT_TRUE(run.standardError.empty());
    bool endsWithNul = false;
    const auto samples = decodeSamples(run.standardOutput, &endsWithNul);
    EXPECT_TRUE(endsWithNul);
    ASSERT_EQ(samples.size(), 2u);

    using namespace base::plist;
    for (const auto& sample : samples) {
        plist_t root = sample.get();
        ASSERT_TRUE(isDictionary(root));
        EXPECT_EQ(booleanValue(member(root, "is_delta")), true);
        // The interval asked for is 100 ms; the bound leaves 10 ms of slack, and an absent value
        // counts as 0 and fails.
        EXPECT_GE(integerValue(member(root, "elapsed_ns")).value_or(0), 90'000'000);
        EXPECT_EQ(stringValue(member(root, "hw_model")), "VirtualMac1,1");
        // Stops here when the key is absent, so the type below is asked of a real node.
        ASSERT_NE(member(root, "timestamp"), nullptr);
        EXPECT_EQ(plist_get_node_type(member(root, "timestamp")), PLIST_DATE);
        const std::set<std::string> pressures = {"Nominal", "Moderate", "Heavy", "Trapping"};
        // An absent pressure becomes the empty string, which is not in the set and counts 0.
        EXPECT_EQ(pressures.count(stringValue(member(root, "thermal_pressure")).value_or("")), 1u);

        // ane_power is expected too, although --samplers names only cpu_power, gpu_power and
        // thermal.
        for (const char* power : {"cpu_power", "gpu_power", "ane_power"}) {
            const auto milliwatts = numberValue(path(root, {"processor", power}));
            ASSERT_TRUE(milliwatts) << power;
            EXPECT_GE(*milliwatts, 0.0);
        }
        EXPECT_GT(numberValue(path(root, {"processor", "cpu_power"})).value_or(0), 1.0);  // mW, not W
        const auto gpuMHz = numberValue(path(root, {"gpu", "freq_hz"}));
        ASSERT_TRUE(gpuMHz);
        EXPECT_GT(*gpuMHz, 100.0);
        EXPECT_LT(*gpuMHz, 5000.0);  // MHz, not Hz

        const auto clusters = elements(path(root, {"processor", "clusters"}));
        // Guards the access to clusters[0] on the next line.
        ASSERT_GE(clusters.size(), 2u);
        EXPECT_EQ(stringValue(member(clusters[0], "name")), "E-Cluster");
        // Runs on across the clusters and is not reset: processors are numbered from 0 without
        // gaps, so after a first cluster of two the next one has to begin with 2.
        std::int64_t nextCpu = 0;
        for (plist_t cluster : clusters) {
            EXPECT_GT(numberValue(member(cluster, "freq_hz")).value_or(0), 1e8);  // Hz
            const auto cpus = elements(member(cluster, "cpus"));
            ASSERT_FALSE(cpus.empty());
            for (plist_t cpu : cpus) {
                EXPECT_EQ(integerValue(member(cpu, "cpu")), nextCpu++);
                EXPECT_TRUE(numberValue(member(cpu, "freq_hz")));
                const auto idle = numberValue(member(cpu, "idle_ratio"));
                const auto down = numberValue(member(cpu, "down_ratio"));
                // Both values must be present before they are dereferenced below.
                ASSERT_TRUE(idle && down);
                EXPECT_GE(*idle, 0.0);
                EXPECT_LE(*idle, 1.0);
                // Down time is a part of idle time, so its share can at most equal the idle share.
                EXPECT_LE(*down, *idle);
            }
        }
    }
}

TEST(PowermetricsTool, SamplersChooseTheSections)
{
    using namespace base::plist;
    bool endsWithNul = false;
    // --samplers stands first here and last in the runs below; both orders have to be accepted.
    const auto thermal = runProcess(kTool, {"--samplers", "thermal", "-n", "1", "-i", "20"});
    ASSERT_EQ(thermal.exitCode, 0);
    auto samples = decodeSamples(thermal.standardOutput, &endsWithNul);
    ASSERT_EQ(samples.size(), 1u);
    EXPECT_TRUE(member(samples[0].get(), "thermal_pressure"));
    EXPECT_FALSE(member(samples[0].get(), "processor"));
    EXPECT_FALSE(member(samples[0].get(), "gpu"));

    const auto gpu = runProcess(kTool, {"-n", "1", "-i", "20", "--samplers", "gpu_power"});
    ASSERT_EQ(gpu.exitCode, 0);
    samples = decodeSamples(gpu.standardOutput, &endsWithNul);
    ASSERT_EQ(samples.size(), 1u);
    EXPECT_TRUE(member(samples[0].get(), "gpu"));
    EXPECT_FALSE(member(samples[0].get(), "processor"));
    EXPECT_FALSE(member(samples[0].get(), "thermal_pressure"));

    const auto cpu = runProcess(kTool, {"-n", "1", "-i", "20", "--samplers", "cpu_power"});
    samples = decodeSamples(cpu.standardOutput, &endsWithNul);
    ASSERT_EQ(samples.size(), 1u);
    EXPECT_TRUE(path(samples[0].get(), {"processor", "cpu_power"}));
    // The processor dictionary carries the GPU's power only when that sampler is chosen as well.
    // With gpu_power alone, as above, there is no such dictionary at all.
    EXPECT_FALSE(path(samples[0].get(), {"processor", "gpu_power"}));
}

TEST(PowermetricsTool, RefusesAnythingElseWithUsageAndStatusOne)
{
    // Besides unknown options and values, this covers a missing value ("-i" alone), text after a
    // number ("100ms"), an empty name in the sampler list ("cpu_power,"), the joined form with "="
    // and a stray argument. Even --help ends with status 1. A case needs at least one argument,
    // because the failure message uses front().
    const std::vector<std::vector<std::string>> cases = {
        {"-x"},
        {"-i"},
        {"-i", "0"},
        {"-i", "abc"},
        {"-i", "100ms"},
        {"-n", "-1"},
        {"-f", "text"},
        {"--samplers", "cpu_power,disk"},
        {"--samplers", ""},
        {"--samplers", "cpu_power,"},
        {"--samplers=cpu_power"},
        {"-n", "1", "extra"},
        {"--help"},
    };
    for (const auto& arguments : cases) {
        const auto run = runProcess(kTool, arguments);
        EXPECT_EQ(run.exitCode, 1) << arguments.front();
        EXPECT_TRUE(run.standardOutput.empty());
        // Searching backwards from position 0 can match only at the very start, so this tests for
        // a prefix.
        EXPECT_EQ(run.standardError.rfind("Usage: powermetrics", 0), 0u) << run.standardError;
    }
}
