// The virtual SoC's model, driven by injected tick counters, engine activity
// and a hand-moved clock: shape, heating and cooling, thresholds, throttling,
// determinism and sensor read-outs.

#include <cmath>
#include <numeric>

#include <gtest/gtest.h>

#include "FakePlatform.h"
#include "virtualsoc/VirtualSoc.h"

using namespace std::chrono_literals;

namespace {

// Each call returns a fresh copy, so a test can alter its descriptor without touching another
// rig's. On failure the loader's error text goes into the test output.
platform::VirtualSocDescriptor builtIn()
{
    auto result = platform::VirtualSocDescriptor::builtIn();
    EXPECT_TRUE(result.descriptor) << result.error;
    return *result.descriptor;
}

// A model over `cpus` fake processors; time moves only through run().
struct Rig {
    // With no `frequency` function the model receives an empty one and has only its own clocks to
    // report. The descriptor is taken by value and moved into the model, so tests read it back
    // through `soc->descriptor()`.
    explicit Rig(std::size_t cpus = 8, platform::VirtualSocDescriptor descriptor = builtIn(),
                 std::function<std::optional<double>(int)> frequency = {})
    {
        // The vector's length is the host's processor count; all counters start at zero.
        host.setTicks(std::vector<platform::ProcessorTicks>(cpus));
        platform::VirtualSoc::Inputs inputs;
        // The model gets plain pointers to this rig's own members, so a rig has to stay where it
        // was built for as long as its model is used.
        inputs.hostStatistics = &host;
        inputs.clock = &clock;
        inputs.cpuFrequencyMHz = std::move(frequency);
        soc = std::make_unique<platform::VirtualSoc>(std::move(descriptor), std::move(inputs));
    }

    // Runs `duration` in steps of `step` with every processor `load` busy
    // (100 ticks a second) and the engines at the given fractions, reading
    // the state at every step; returns the last state.
    platform::SocState run(std::chrono::milliseconds duration, double load, double gpu = 0, double ane = 0,
                           std::chrono::milliseconds step = 1000ms)
    {
        // Both fractions stay set after run() returns, until the next run() or setter call
        // replaces them.
        soc->setGpuBusyFraction(gpu);
        soc->setNeuralEngineBusyFraction(ane);
        // With a zero duration the loop is skipped and this reading is the result, which lets a
        // test look at the state without moving time.
        platform::SocState last = soc->state();
        // Steps are whole: a duration that is no multiple of `step` runs past its end, so 2500 ms
        // in steps of 1000 ms advances 3 s.
        for (auto elapsed = 0ms; elapsed < duration; elapsed += step) {
            const double ticks = static_cast<double>(step.count()) / 10.0;
            // Counters take whole ticks, so the load is rounded to what a step can express. A load
            // of 0.6 is exact both at 250 ms (15 busy, 10 idle) and at 5000 ms (300 and 200).
            host.addTicks(static_cast<std::uint32_t>(std::lround(ticks * load)),
                          static_cast<std::uint32_t>(std::lround(ticks * (1 - load))));
            // The ticks are added before the clock moves, so the reading that follows finds the
            // work belonging to the time that has passed.
            clock.advance(step);
            last = soc->state();
        }
        return last;
    }

    // Declared before `soc`, as is the clock, so that the model is destroyed first and its
    // pointers stay valid to the end.
    FakeHostStatistics host;
    FakeMachineClock clock;
    std::unique_ptr<platform::VirtualSoc> soc;
};

}  // namespace

TEST(VirtualSocTopology, ClustersAndSensorsFollowTheHost)
{
    struct Case {
        std::size_t hostCpus;
        std::size_t efficiency;
        std::vector<std::string> performanceClusters;
        std::size_t performanceSensors;
        std::size_t efficiencySensors;
    };
    // In these rows the efficiency cores are a quarter of the host rounded up (10 gives 3) and the
    // performance cores are the rest, split over two clusters from 10 processors on. Sensors
    // follow the core counts up to 12 and 4: a host of 64 has 48 and 16 cores but no more sensors
    // than a host of 16.
    const std::vector<Case> cases = {
        {1, 1, {"P-Cluster"}, 1, 1},
        {2, 1, {"P-Cluster"}, 1, 1},
        {4, 1, {"P-Cluster"}, 3, 1},
        {8, 2, {"P-Cluster"}, 6, 2},
        {10, 3, {"P0-Cluster", "P1-Cluster"}, 7, 3},
        {16, 4, {"P0-Cluster", "P1-Cluster"}, 12, 4},
        {64, 16, {"P0-Cluster", "P1-Cluster"}, 12, 4},
    };
    const auto descriptor = builtIn();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hostCpus);
        std::vector<int> cpus(c.hostCpus);
        std::iota(cpus.begin(), cpus.end(), 0);
        const auto topology = platform::SocTopology::make(descriptor, cpus);
        // This has to stop the test on a mismatch, because the loop below indexes
        // `performanceClusters` by cluster number.
        ASSERT_EQ(topology.clusters.size(), 1 + c.performanceClusters.size());
        EXPECT_EQ(topology.clusters[0].name, "E-Cluster");
        EXPECT_TRUE(topology.clusters[0].efficiency);
        EXPECT_EQ(topology.efficiencyCores, c.efficiency);
        // Counts the cores seen so far, which proves that the clusters follow one another without
        // gap or overlap: with 10 processors the first takes cores 0 to 2 and the next must start
        // at 3.
        std::size_t next = 0;
        for (std::size_t i = 0; i < topology.clusters.size(); ++i) {
            const auto& cluster = topology.clusters[i];
            EXPECT_EQ(cluster.firstCore, next);
            EXPECT_GE(cluster.coreCount, 1u);
            next += cluster.coreCount;
            if (i > 0) {
                EXPECT_EQ(cluster.name, c.performanceClusters[i - 1]);
                EXPECT_FALSE(cluster.efficiency);
            }
        }
        // A host with one processor still gets two cores, one of each kind.
        EXPECT_EQ(next, std::max<std::size_t>(c.hostCpus, 2));
        EXPECT_EQ(topology.performanceSensors, c.performanceSensors);
        EXPECT_EQ(topology.efficiencySensors, c.efficiencySensors);
        EXPECT_EQ(topology.gpuSensors, 4u);
        // The last core maps to the last host processor; on a host with one processor that is
        // processor 0, although there are two cores.
        EXPECT_EQ(topology.coreCpu.back(), static_cast<int>(c.hostCpus - 1));
    }
}

TEST(VirtualSoc, RestsNominalWithPlausibleSensors)
{
    Rig rig;
    const auto state = rig.run(5s, 0.0);
    EXPECT_EQ(state.thermalPressure, platform::ThermalPressure::nominal);
    EXPECT_EQ(rig.soc->thermalState(), platform::ThermalState::nominal);
    // With the built-in limits this means below 70 for the package and below 75 for the GPU, well
    // clear of the moderate thresholds at 80 and 85.
    EXPECT_LT(state.packageAverageC, rig.soc->descriptor().cpu.limits.moderateC - 10);
    EXPECT_LT(state.gpuTemperatureC, rig.soc->descriptor().gpu.limits.moderateC - 10);
    const auto& topology = rig.soc->topology();
    for (std::size_t k = 0; k < topology.efficiencySensors; ++k) {
        EXPECT_GE(rig.soc->efficiencyCoreSensor(state, k), 15.0);
    }
    for (std::size_t k = 0; k < topology.performanceSensors; ++k) {
        EXPECT_LE(rig.soc->performanceCoreSensor(state, k), 130.0);
    }
    // Exact comparisons hold here because a busy fraction of zero leaves the GPU at its idle power
    // and the neural engine at none.
    EXPECT_EQ(state.gpuPowerW, rig.soc->descriptor().gpu.idleW);
    EXPECT_EQ(state.neuralEnginePowerW, 0.0);
}

TEST(VirtualSoc, HeatsUnderLoadAndRelaxesAfter)
{
    Rig rig;
    const auto rest = rig.soc->state();
    double previous = rest.packageAverageC;
    platform::SocState loaded;
    // Twelve runs of 10 s make two minutes of full load. Each must end warmer than the one before,
    // so the package may not settle within that time.
    for (int i = 0; i < 12; ++i) {
        loaded = rig.run(10s, 1.0, 1.0, 1.0);
        EXPECT_GT(loaded.packageAverageC, previous);
        previous = loaded.packageAverageC;
    }
    EXPECT_GT(loaded.packageAverageC, rest.packageAverageC + 20);
    EXPECT_GT(loaded.gpuTemperatureC, rest.gpuTemperatureC + 20);
    EXPECT_GT(loaded.gpuPowerW, 0.1);
    EXPECT_GT(loaded.neuralEnginePowerW, 0.01);
    EXPECT_GT(loaded.cpuPowerW, 10 * rest.cpuPowerW);
    EXPECT_GT(loaded.clusters[1].frequencyMHz, rest.clusters[1].frequencyMHz);

    // Ten minutes of rest in runs of 20 s. The temperature must still fall in the last run and yet
    // end within half a degree of where it began.
    for (int i = 0; i < 30; ++i) {
        const auto cooling = rig.run(20s, 0.0);
        EXPECT_LT(cooling.packageAverageC, previous);
        previous = cooling.packageAverageC;
    }
    EXPECT_NEAR(previous, rest.packageAverageC, 0.5);
    EXPECT_EQ(rig.soc->state().gpuPowerW, rest.gpuPowerW);
}

TEST(VirtualSoc, SmallEngineLoadsStillDrawMeasurablePower)
{
    Rig rig;
    // One thousandth of full load must already exceed the same minimum powers that the full load
    // test asks for.
    const auto state = rig.run(2s, 0.0, 0.001, 0.001);
    EXPECT_GT(state.gpuPowerW, 0.1);
    EXPECT_GT(state.neuralEnginePowerW, 0.01);
}

TEST(VirtualSoc, ThermalPressureThresholdsAndThrottleOfEachDie)
{
    const auto descriptor = builtIn();
    using Pressure = platform::ThermalPressure;
    struct Case {
        const char* die;
        // A reference into the local `descriptor`, which therefore has to be a named object that
        // outlives the cases.
        const platform::VirtualSocDescriptor::ThermalLimits& limits;
        std::vector<std::pair<double, Pressure>> pressures;
        std::vector<std::pair<double, double>> throttles;
    };
    // Each threshold belongs to the level it opens: 79.99 is nominal and 80.0 is moderate.
    // Throttling falls in proportion to the temperature down to a floor: for the GPU, 100 lies
    // halfway between 92 and 108, and 0.75 halfway between 1.0 and 0.5. Beyond that the factor
    // stays put, as 130 shows.
    const std::vector<Case> cases = {
        {"CPU package",
         descriptor.cpu.limits,
         {{20.0, Pressure::nominal},
          {79.99, Pressure::nominal},
          {80.0, Pressure::moderate},
          {91.99, Pressure::moderate},
          {92.0, Pressure::heavy},
          {101.99, Pressure::heavy},
          {102.0, Pressure::trapping},
          {130.0, Pressure::trapping}},
         {{90.0, 1.0}, {97.5, 0.8}, {120.0, 0.6}}},
        {"GPU",
         descriptor.gpu.limits,
         {{84.99, Pressure::nominal},
          {85.0, Pressure::moderate},
          {95.0, Pressure::heavy},
          {104.99, Pressure::heavy},
          {105.0, Pressure::trapping}},
         {{92.0, 1.0}, {100.0, 0.75}, {108.0, 0.5}, {130.0, 0.5}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.die);
        for (const auto& [celsius, pressure] : c.pressures) {
            EXPECT_EQ(platform::VirtualSoc::thermalPressureAt(c.limits, celsius), pressure) << celsius;
        }
        for (const auto& [celsius, factor] : c.throttles) {
            EXPECT_DOUBLE_EQ(platform::VirtualSoc::throttleAt(c.limits, celsius), factor) << celsius;
        }
    }
    EXPECT_STREQ(platform::thermalPressureText(platform::ThermalPressure::heavy), "Heavy");
    EXPECT_EQ(platform::thermalStateFor(platform::ThermalPressure::moderate), platform::ThermalState::fair);
    EXPECT_EQ(platform::thermalStateFor(platform::ThermalPressure::trapping), platform::ThermalState::critical);
}

TEST(VirtualSoc, SustainedLoadOnABigHostRaisesPressureAndThrottles)
{
    Rig rig(16);
    const auto hot = rig.run(600s, 1.0, 1.0, 1.0);
    const auto& performance = rig.soc->descriptor().cpu.performance;
    EXPECT_NE(hot.thermalPressure, platform::ThermalPressure::nominal);
    EXPECT_NE(rig.soc->thermalState(), platform::ThermalState::nominal);
    EXPECT_LT(hot.cpuThrottle, 1.0);
    // Cluster 0 is the efficiency cluster, so index 1 is the first performance cluster.
    EXPECT_LT(hot.clusters[1].frequencyMHz, performance.maxMHz);
    EXPECT_LT(hot.gpuFrequencyMHz, rig.soc->descriptor().gpu.maxMHz);
    EXPECT_LE(hot.packageMaximumC, 130.0);
    EXPECT_GE(hot.packageMaximumC, hot.packageAverageC);
}

TEST(VirtualSoc, AGpuPastItsLimitsRaisesThePressureAndLowersItsOwnClock)
{
    // A machine whose GPU runs far hotter than its cores: a small host, so
    // that the package stays cool under full CPU load, and a GPU that sheds
    // its heat badly.
    auto descriptor = builtIn();
    // Degrees gained per watt: raising it makes the same GPU power end in a much hotter die.
    descriptor.gpu.resistanceCPerW = 4;
    Rig rig(2, descriptor);
    const auto& cpu = rig.soc->descriptor().cpu;
    const auto& gpu = rig.soc->descriptor().gpu;

    const auto hot = rig.run(300s, 1.0, 1.0);
    EXPECT_LT(hot.packageAverageC, cpu.limits.moderateC) << "the package alone would read Nominal";
    EXPECT_GE(hot.gpuTemperatureC, gpu.limits.heavyC);
    // The hotter die decides the overall pressure. The comparison relies on the enumerators being
    // ordered by severity.
    EXPECT_GE(hot.thermalPressure, platform::ThermalPressure::heavy);
    // Asking for exactly `serious` also bounds the heat from above, since trapping pressure would
    // read as critical.
    EXPECT_EQ(rig.soc->thermalState(), platform::ThermalState::serious);
    EXPECT_LT(hot.gpuThrottle, 1.0);
    EXPECT_LT(hot.gpuFrequencyMHz, gpu.maxMHz);
    // The CPU's clock is its own: its package is below its limits.
    EXPECT_EQ(hot.cpuThrottle, 1.0);
    EXPECT_DOUBLE_EQ(hot.clusters[1].frequencyMHz, cpu.performance.maxMHz);

    // Cooled down, the pressure and the clock come back.
    rig.run(600s, 0.0);
    // A short burst at full GPU load shows the clock at its maximum before the die has time to
    // heat up again.
    const auto rested = rig.run(2s, 0.0, 1.0);
    EXPECT_EQ(rested.thermalPressure, platform::ThermalPressure::nominal);
    EXPECT_DOUBLE_EQ(rested.gpuFrequencyMHz, gpu.maxMHz);
}

TEST(VirtualSoc, DeterministicAndIndependentOfTheReadingRate)
{
    Rig fine;
    Rig coarse;
    Rig again;
    // The same minute is read 240 times here and 12 times by the coarse rig.
    const auto a = fine.run(60s, 0.6, 0.5, 0.25, 250ms);
    const auto b = coarse.run(60s, 0.6, 0.5, 0.25, 5000ms);
    // Takes no step, only one more reading. Comparing it with `d` shows both that an extra reading
    // changes nothing and that a second rig with the same inputs gives identical values, hence the
    // exact comparisons.
    const auto c = fine.run(0s, 0.6, 0.5, 0.25);
    const auto d = again.run(60s, 0.6, 0.5, 0.25, 250ms);
    // The die temperature must hardly depend on the step at all, while the package average is
    // allowed half a degree.
    EXPECT_NEAR(a.dieTemperatureC, b.dieTemperatureC, 1e-9);
    EXPECT_NEAR(a.packageAverageC, b.packageAverageC, 0.5);
    EXPECT_EQ(c.packageAverageC, d.packageAverageC);
    EXPECT_EQ(c.gpuTemperatureC, d.gpuTemperatureC);
}

TEST(VirtualSoc, ReadsWithinTheIntervalDoNotAdvanceTheModel)
{
    Rig rig;
    const int before = rig.host.tickReads();
    rig.soc->state();
    rig.clock.advance(100ms);
    rig.soc->state();
    EXPECT_EQ(rig.host.tickReads(), before);
    rig.clock.advance(200ms);
    rig.soc->state();
    // After 100 ms the counters were left alone; by 300 ms the interval has passed, and one
    // reading of the state samples them once.
    EXPECT_EQ(rig.host.tickReads(), before + 1);
}

TEST(VirtualSoc, HostFrequenciesAreReportedWhenPresent)
{
    // With four processors, processor 0 is the efficiency cluster and 1 to 3 form the performance
    // cluster. One missing value there is enough to make the whole cluster fall back on the
    // modelled clock.
    Rig rig(4, builtIn(), [](int cpu) -> std::optional<double> {
        if (cpu == 3) {
            return std::nullopt;  // one core of the performance cluster unknown
        }
        return 2400.0;
    });
    // Full load keeps both clusters awake; a sleeping one would report its lowest step instead.
    const auto state = rig.run(2s, 1.0);
    EXPECT_DOUBLE_EQ(state.clusters[0].frequencyMHz, 2400.0);                                        // real
    EXPECT_DOUBLE_EQ(state.clusters[1].frequencyMHz, rig.soc->descriptor().cpu.performance.maxMHz);  // modelled
}

TEST(VirtualSoc, CountersThatWrapOrGoBackAreHandled)
{
    Rig rig(2);
    const std::uint32_t nearTop = 0xFFFFFFFFU - 20;
    // Gives the model a sample just below the 32-bit limit to measure the next one against.
    rig.host.setTicks(std::vector<platform::ProcessorTicks>(2, {nearTop, 0, nearTop, 0}));
    rig.clock.advance(1s);
    rig.soc->state();
    // The sum wraps to 79, but the unsigned difference is still 100. No other field moves, so the
    // interval is entirely busy.
    rig.host.setTicks(std::vector<platform::ProcessorTicks>(2, {nearTop + 100U, 0, nearTop, 0}));  // wrapped
    rig.clock.advance(1s);
    EXPECT_DOUBLE_EQ(rig.soc->state().cores[0].load, 1.0);
    // From 79 back to 5 would be over four billion busy ticks as an unsigned difference; a counter
    // that restarts must give no load instead.
    rig.host.setTicks(std::vector<platform::ProcessorTicks>(2, {5, 0, 5, 0}));  // reset
    rig.clock.advance(1s);
    EXPECT_DOUBLE_EQ(rig.soc->state().cores[0].load, 0.0);
}

TEST(VirtualSoc, EfficiencySensorsStayApartUnderUnevenLoad)
{
    Rig rig(16);
    // Only the first efficiency core works.
    for (int i = 0; i < 300; ++i) {
        // addTicks() serves every processor alike, so an uneven load is made by editing a copy of
        // the current counters and setting it again.
        std::vector<platform::ProcessorTicks> ticks = *rig.host.processorLoadInfo();
        ticks[0].user += 100;
        for (std::size_t c = 1; c < ticks.size(); ++c) {
            ticks[c].idle += 100;
        }
        rig.host.setTicks(ticks);
        rig.clock.advance(1s);
        rig.soc->state();
    }
    const auto state = rig.soc->state();
    ASSERT_EQ(rig.soc->topology().efficiencySensors, 4u);
    for (std::size_t k = 1; k < 4; ++k) {
        // Compared as floats, so that neighbours must still differ after the loss of precision.
        const float previous = static_cast<float>(rig.soc->efficiencyCoreSensor(state, k - 1));
        const float current = static_cast<float>(rig.soc->efficiencyCoreSensor(state, k));
        EXPECT_GT(std::fabs(current - previous), 0.1F);
    }
}

TEST(VirtualSoc, SensorReadingsAvoidTheIdleSentinelAndStayInRange)
{
    // Floats near 40 are about 0.000004 apart, so a value such as 39.9995 could round to less than
    // the required distance; the check is therefore made after the conversion.
    for (const double celsius : {40.0, 39.9995, 40.0004}) {
        const float sent = static_cast<float>(platform::VirtualSoc::sensorReading(celsius));
        EXPECT_GE(std::fabs(static_cast<double>(sent) - 40.0), 0.0005) << celsius;
    }
    EXPECT_EQ(platform::VirtualSoc::sensorReading(41.5), 41.5);
    EXPECT_EQ(platform::VirtualSoc::sensorReading(-3), 15.0);
    EXPECT_EQ(platform::VirtualSoc::sensorReading(250), 130.0);
    // NaN compares false with both bounds, so an ordinary clamp would let it through; it must give
    // the lower bound.
    EXPECT_EQ(platform::VirtualSoc::sensorReading(NAN), 15.0);
}

TEST(VirtualSoc, EngineFractionsAreClamped)
{
    Rig rig;
    // NaN counts as idle, and values outside 0 to 1 move to the nearer end.
    const std::vector<std::pair<double, double>> cases = {{NAN, 0.0}, {2.0, 1.0}, {-0.5, 0.0}, {0.25, 0.25}};
    for (const auto& [given, kept] : cases) {
        rig.soc->setGpuBusyFraction(given);
        rig.soc->setNeuralEngineBusyFraction(given);
        EXPECT_EQ(rig.soc->gpuBusyFraction(), kept);
        EXPECT_EQ(rig.soc->neuralEngineBusyFraction(), kept);
    }
}

TEST(VirtualSoc, ARestingClusterSleepsAtItsLowestStepWithThePlaceholderOnItsPerformanceSensors)
{
    // Host frequencies above the ladder's floor: a sleeping cluster still
    // reports its lowest step, as real clusters do.
    Rig rig(8, builtIn(), [](int) -> std::optional<double> { return 2400.0; });
    const auto& d = rig.soc->descriptor();
    const auto& topology = rig.soc->topology();

    const auto rest = rig.run(3s, 0.0);
    ASSERT_EQ(rest.clusters.size(), 2u);
    EXPECT_TRUE(rest.clusters[0].asleep);
    EXPECT_TRUE(rest.clusters[1].asleep);
    EXPECT_EQ(rest.clusters[0].frequencyMHz, d.cpu.efficiency.idleMHz);
    EXPECT_EQ(rest.clusters[1].frequencyMHz, d.cpu.performance.idleMHz);
    // Exactly 40.0 marks a sleeping sensor. Live readings are kept at least 0.0005 away from it,
    // so the two cannot be confused.
    for (std::size_t k = 0; k < topology.performanceSensors; ++k) {
        EXPECT_EQ(rig.soc->performanceCoreSensor(rest, k), 40.0) << k;
    }
    for (std::size_t k = 0; k < topology.efficiencySensors; ++k) {
        EXPECT_NE(rig.soc->efficiencyCoreSensor(rest, k), 40.0) << "only performance sensors sleep";
    }

    // Just above the sleep load the cluster is on: host clock, live sensors.
    const auto busy = rig.run(3s, d.cpu.sleepLoad + 0.02);
    EXPECT_FALSE(busy.clusters[1].asleep);
    EXPECT_EQ(busy.clusters[1].frequencyMHz, 2400.0);
    for (std::size_t k = 0; k < topology.performanceSensors; ++k) {
        EXPECT_GE(std::fabs(rig.soc->performanceCoreSensor(busy, k) - 40.0), 0.0005) << k;
    }

    // At the sleep load it sleeps again.
    const auto quiet = rig.run(3s, d.cpu.sleepLoad);
    // The limit is inclusive: a cluster wakes only above the sleep load.
    EXPECT_TRUE(quiet.clusters[1].asleep);
}

TEST(VirtualSocDescriptor, FrequencyLaddersRunFromIdleToMaximumInWholeMegahertz)
{
    using platform::VirtualSocDescriptor;
    // Four equal gaps of (2064 - 600) / 4 = 366 MHz, with both ends included.
    EXPECT_EQ(VirtualSocDescriptor::frequencyLadder(600, 2064, 5), (std::vector<double>{600, 966, 1332, 1698, 2064}));
    EXPECT_EQ(VirtualSocDescriptor::frequencyLadder(338, 1398, 2), (std::vector<double>{338, 1398}));
    EXPECT_EQ(VirtualSocDescriptor::frequencyLadder(600, 1000, 3), (std::vector<double>{600, 800, 1000}));
    // The middle step is 800.5 and rounds up to 801, while the ends stay exact.
    EXPECT_EQ(VirtualSocDescriptor::frequencyLadder(600, 1001, 3), (std::vector<double>{600, 801, 1001}));
}
