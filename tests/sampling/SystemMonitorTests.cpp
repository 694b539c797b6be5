#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "FakeMachine.h"
#include "sampling/SystemMonitor.h"
#include "TemporaryDirectory.h"
#include "TestBundle.h"
#include "QStringPrinter.h"

namespace pb = plistbuild;

namespace {

// 1024 cubed, so the expected sizes are in binary gigabytes; being a double, it keeps the
// divisions below in floating point.
constexpr double kGB = 1024.0 * 1024.0 * 1024.0;

// GoogleTest builds a new fixture for each test, so edits to the inherited fakes don't carry over.
// FakeMachine is a base class and is therefore ready before the members below are initialised and
// before the constructor body fills in sysctl.
class SystemMonitorTest : public ::testing::Test, public FakeMachine {
protected:
    SystemMonitorTest()
    {
        // This model is the key of the catalogue entry written into the test bundle; changing one
        // without the other breaks the catalogue lookup in the profile test.
        sysctl.setString("hw.model", "Mac14,6");
        sysctl.setString("machdep.cpu.brand_string", "Apple M2 Max");
    }

    ~SystemMonitorTest() override
    {
        // The monitors are locals of the test body, so they are already destroyed here, and
        // anything still outstanding is a leak. The fakes still exist, because bases outlive the
        // destructor body.
        EXPECT_EQ(registry.outstandingObjects(), 0u) << "every registry object is released";
        EXPECT_EQ(registry.unknownReleases(), 0);
    }

    // Each call gives a monitor with no history of its own, but all of them read the same fakes.
    // An empty gpuDeviceName means there is no second source for the GPU's name.
    SystemMonitor monitor(const std::function<QString()>& gpuDeviceName = {})
    {
        return SystemMonitor(platformServices(), bundle, gpuDeviceName);
    }

    // An argument left out leaves the property absent, which is a different case from a value of
    // 0. The service id is kept in battery so that a test can edit the properties later.
    void addBattery(std::optional<std::int64_t> amperage, std::optional<std::int64_t> voltage)
    {
        battery = registry.addService("AppleSmartBattery");
        if (amperage) {
            registry.setProperty(battery, "InstantAmperage", pb::integer(*amperage));
        }
        if (voltage) {
            registry.setProperty(battery, "Voltage", pb::integer(*voltage));
        }
    }

    // Adds one more unit per call, and the order of calls matters: units without a subtype are
    // placed by how many were found before them.
    void addNeuralEngine(std::optional<std::int64_t> subtype, std::optional<std::int64_t> powerState,
                         std::optional<std::int64_t> cores = std::nullopt)
    {
        const auto service = registry.addService("H11ANEIn");
        plist_t device = plist_new_dict();
        if (subtype) {
            // libplist hands ownership of the new node to the dictionary, so it must not be freed
            // separately.
            plist_dict_set_item(device, "ANEDevicePropertyANEHWBoardSubType", pb::integer(*subtype));
        }
        if (cores) {
            plist_dict_set_item(device, "ANEDevicePropertyNumANECores", pb::integer(*cores));
        }
        registry.setProperty(service, "DeviceProperties", device);
        if (powerState) {
            setDevicePowerState(service, *powerState);
        }
    }

    // Must stay declared before bundle, whose initialiser already uses this folder's path; members
    // are initialised in declaration order.
    TemporaryDirectory folder;
    // The raw string needs its json delimiter because the text itself contains a closing
    // parenthesis followed by a quote, which would end a plain raw string early. The 18 cores
    // differ on purpose from the 16 the profile test puts in the registry, so the result shows
    // which source was used.
    platform::Bundle bundle = writeTestBundle(
        folder.path() / "Test.app",
        {{"mac_models.json", R"json({"Mac14,6": {"name": "MacBook Pro 16\" (M2 Max)", "chip": "Apple M2 Max",
                                             "ne_cores": 18}})json"}});
    FakeIoRegistry::ServiceId battery = 0;
};

// Mind the argument order: idle comes third, before nice, and nice ticks count as busy.
platform::ProcessorTicks cpu(std::uint32_t user, std::uint32_t system, std::uint32_t idle, std::uint32_t nice)
{
    return platform::ProcessorTicks{user, system, idle, nice};
}

}  // namespace

// Load is the busy share of the ticks added since the previous reading, summed over all processors
// before dividing, not averaged per processor.
TEST_F(SystemMonitorTest, CpuLoadComesFromTickDifferences)
{
    using Ticks = std::optional<std::vector<platform::ProcessorTicks>>;
    struct Step {
        const char* what;
        Ticks ticks;
        double expected;
    };
    // Each row is measured against the baseline left by the rows above it, so rows can't be
    // reordered or removed alone. In the second row the first processor gains 60 + 20 + 10 busy
    // and 50 idle ticks, the second 50 busy and 50 idle: 140 of 240. In the fourth, 20 of 40 and
    // 10 of 20 give 30 of 60, or 50 percent.
    const std::vector<Step> steps = {
        {"first reading only records", Ticks({cpu(100, 50, 800, 10), cpu(200, 0, 700, 0)}), 0},
        {"busy 140 of 240", Ticks({cpu(160, 70, 850, 20), cpu(250, 0, 750, 0)}), 100.0 * 140 / 240},
        {"a counter went back", Ticks({cpu(150, 70, 900, 20), cpu(300, 0, 800, 0)}), 0},
        {"measured against the reading that went back", Ticks({cpu(160, 80, 920, 20), cpu(310, 0, 810, 0)}), 50},
        {"the host cannot say", std::nullopt, 0},
        {"a failed reading leaves the baseline", Ticks({cpu(170, 80, 930, 20), cpu(310, 0, 820, 0)}), 100.0 * 10 / 30},
        {"a processor more", Ticks({cpu(180, 80, 940, 20), cpu(320, 0, 830, 0), cpu(5, 5, 5, 5)}), 0},
        {"the new count is the baseline", Ticks({cpu(190, 80, 940, 20), cpu(320, 0, 840, 0), cpu(5, 5, 15, 5)}),
         100.0 * 10 / 30},
        {"no ticks passed", Ticks({cpu(190, 80, 940, 20), cpu(320, 0, 840, 0), cpu(5, 5, 15, 5)}), 0},
        {"no processors", Ticks(std::vector<platform::ProcessorTicks>{}), 0},
        {"after no processors", Ticks(std::vector<platform::ProcessorTicks>{}), 0},
    };
    // One monitor serves all steps, since a new one would have no baseline and report 0 each time.
    SystemMonitor reader = monitor();
    for (const Step& step : steps) {
        host.setTicks(step.ticks);
        EXPECT_NEAR(reader.cpuUsagePercent(), step.expected, 1e-9) << step.what;
    }
}

TEST_F(SystemMonitorTest, LoadAveragesAndMemory)
{
    host.setLoadAverages({1.5, 1.25, 1.0});
    host.setVm(std::nullopt);
    SystemMonitor reader = monitor();
    const auto loads = reader.loadAverages();
    EXPECT_EQ(loads.oneMinute, 1.5);
    EXPECT_EQ(loads.fiveMinutes, 1.25);
    EXPECT_EQ(loads.fifteenMinutes, 1.0);
    // Two values instead of three make the whole reading unusable: all three averages become 0
    // rather than the first two being kept.
    host.setLoadAverages({2.0, 1.0});
    const auto partial = reader.loadAverages();
    EXPECT_EQ(partial.oneMinute + partial.fiveMinutes + partial.fifteenMinutes, 0.0);

    EXPECT_EQ(reader.memoryUsageGB().usedGB, 0.0) << "no statistics";
    host.setVm(platform::VmStatistics64{.freeCount = 1000,
                                        .activeCount = 2000,
                                        .inactiveCount = 500,
                                        .wireCount = 300,
                                        .speculativeCount = 200,
                                        .compressorPageCount = 100});
    const auto memory = reader.memoryUsageGB();
    // Used pages are active, inactive, wired and compressed: 2000 + 500 + 300 + 100 = 2900. Free
    // pages are free plus speculative: 1000 + 200 = 1200.
    EXPECT_DOUBLE_EQ(memory.usedGB, 2900.0 * 16384 / kGB);
    EXPECT_DOUBLE_EQ(memory.freeGB, 1200.0 * 16384 / kGB);
    host.setPageSize(std::nullopt);
    EXPECT_EQ(reader.memoryUsageGB().freeGB, 0.0) << "no page size";
}

TEST_F(SystemMonitorTest, MemoryPressureLevels)
{
    SystemMonitor reader = monitor();
    EXPECT_EQ(reader.memoryPressureLevel(), QStringLiteral("Normal")) << "unreadable";
    // Values outside the known levels, here 0, 5 and -2, fall back to "Normal", just like an
    // unreadable one.
    const std::vector<std::pair<std::int32_t, const char*>> levels = {
        {0, "Normal"}, {1, "Normal"}, {2, "Warning"}, {3, "Urgent"}, {4, "Critical"}, {5, "Normal"}, {-2, "Normal"}};
    for (const auto& [level, text] : levels) {
        sysctl.setValue("kern.memorystatus_vm_pressure_level", level);
        EXPECT_EQ(reader.memoryPressureLevel(), QString::fromLatin1(text)) << level;
    }
}

TEST_F(SystemMonitorTest, BatteryChargeAndSystemPower)
{
    SystemMonitor reader = monitor();
    auto status = reader.batteryStatus();
    EXPECT_FALSE(status.percent || status.isOnAC || status.systemPowerWatts) << "no power sources";

    // Replaces the whole list of sources, so the description built here comes first. The AC entry
    // added after it would turn the battery cases into AC if it were taken into account.
    const auto source = [&](std::int64_t current, std::int64_t maximum, std::optional<std::string> state) {
        power.clear();
        plist_t description =
            pb::dictionary({{"Current Capacity", pb::integer(current)}, {"Max Capacity", pb::integer(maximum)}});
        if (state) {
            plist_dict_set_item(description, "Power Source State", pb::text(*state));
        }
        power.add(description);
        power.add(pb::dictionary({{"Power Source State", pb::text("AC Power")}}));  // only the first counts
    };

    source(80, 100, "AC Power");
    addBattery(-1500, 12000);
    status = reader.batteryStatus();
    EXPECT_EQ(status.percent, 80.0);
    EXPECT_EQ(status.isOnAC, true);
    EXPECT_FALSE(status.systemPowerWatts) << "not measured on AC power";

    // The percentage is relative to the maximum: 40 of 50 is 80, where the raw value would give
    // 40. Power is the size of current times voltage, 1500 * 12000 / 1,000,000 = 18 watts, with
    // the sign of the discharge current dropped.
    source(40, 50, "Battery Power");
    status = reader.batteryStatus();
    EXPECT_EQ(status.percent, 80.0);
    EXPECT_EQ(status.isOnAC, false);
    EXPECT_EQ(status.systemPowerWatts, 18.0);

    registry.removeProperty(battery, "InstantAmperage");
    // A fallback is now available, yet the earlier 18 watts must win over it.
    reader.setLastComponentFallback(7.5);
    EXPECT_EQ(reader.batteryStatus().systemPowerWatts, 18.0) << "the last measurement stands";

    source(40, 0, std::nullopt);
    status = reader.batteryStatus();
    EXPECT_FALSE(status.percent) << "Max Capacity 0";
    EXPECT_EQ(status.isOnAC, false) << "no state counts as battery";

    // A new monitor is needed because the first one still remembers its 18 watts and would never
    // reach the fallback.
    SystemMonitor fresh = monitor();
    registry.setProperty(battery, "InstantAmperage", pb::integer(-1500));
    // A voltage of 0 counts as no measurement, not as 0 watts.
    registry.setProperty(battery, "Voltage", pb::integer(0));
    EXPECT_FALSE(fresh.batteryStatus().systemPowerWatts) << "no measurement and no component sum";
    fresh.setLastComponentFallback(7.5);
    EXPECT_EQ(fresh.batteryStatus().systemPowerWatts, 7.5);

    // The 7.5 fallback is still set, but without a battery service it isn't used either.
    registry.removeServices("AppleSmartBattery");
    status = fresh.batteryStatus();
    EXPECT_EQ(status.isOnAC, false);
    EXPECT_FALSE(status.systemPowerWatts) << "no battery service";
}

TEST_F(SystemMonitorTest, GpuSnapshotFromTheRegistry)
{
    // The cluster count lives on a different service from the other GPU values, and on its own it
    // isn't reported: an IOAccelerator must exist too.
    const auto agx = registry.addService("AGXAccelerator");
    registry.setProperty(agx, "GPUConfigurationVariable", pb::dictionary({{"num_gps", pb::integer(4)}}));
    SystemMonitor reader = monitor();
    auto snapshot = reader.gpuSnapshot();
    EXPECT_FALSE(snapshot.name || snapshot.coreCount || snapshot.clusterCount || snapshot.deviceUsagePercent)
        << "no accelerator, nothing";

    const auto accelerator = registry.addService("IOAccelerator");
    registry.setProperty(accelerator, "model", pb::text("Apple M2 Max"));
    registry.setProperty(accelerator, "gpu-core-count", pb::real(10.0));
    // Integer and real nodes are mixed on purpose, as both must be read as numbers.
    registry.setProperty(accelerator, "PerformanceStatistics",
                         pb::dictionary({{"Device Utilization %", pb::integer(45)},
                                         {"Renderer Utilization %", pb::real(40.5)},
                                         {"Tiler Utilization %", pb::integer(12)}}));
    snapshot = reader.gpuSnapshot();
    EXPECT_EQ(snapshot.name, QStringLiteral("Apple M2 Max"));
    EXPECT_EQ(snapshot.coreCount, 10);
    EXPECT_EQ(snapshot.clusterCount, 4);
    EXPECT_EQ(snapshot.deviceUsagePercent, 45.0);
    EXPECT_EQ(snapshot.rendererUsagePercent, 40.5);
    EXPECT_EQ(snapshot.tilerUsagePercent, 12.0);

    // Fractions are cut towards zero, so 7.9 gives 7 and -0.5 gives 0. Infinity, NaN and 1e12,
    // which doesn't fit an int, give no count instead of an undefined conversion.
    const std::vector<std::pair<double, std::optional<int>>> counts = {
        {7.9, 7},
        {-0.5, 0},
        {std::numeric_limits<double>::infinity(), std::nullopt},
        {std::numeric_limits<double>::quiet_NaN(), std::nullopt},
        {1e12, std::nullopt}};
    for (const auto& [raw, count] : counts) {
        registry.setProperty(accelerator, "gpu-core-count", pb::real(raw));
        EXPECT_EQ(reader.gpuSnapshot().coreCount, count) << raw;
    }

    // Values of the wrong plist type must be treated as absent, not converted.
    registry.setProperty(accelerator, "PerformanceStatistics", pb::text("busy"));
    registry.setProperty(accelerator, "model", pb::integer(3));
    registry.setProperty(agx, "GPUConfigurationVariable", pb::integer(4));
    snapshot = reader.gpuSnapshot();
    EXPECT_FALSE(snapshot.name || snapshot.clusterCount || snapshot.deviceUsagePercent || snapshot.tilerUsagePercent);
}

TEST_F(SystemMonitorTest, NeuralEngineUnitsInBoardOrder)
{
    EXPECT_TRUE(SystemMonitor::neUnitStates(registry).isEmpty());
    EXPECT_FALSE(SystemMonitor::aneCoreCount(registry));

    // Added in reverse board order, so the expected list proves the sorting: subtype 0 is off,
    // subtype 1 is on. Core counts add up, 8 + 8 = 16.
    addNeuralEngine(1, 2, 8);
    addNeuralEngine(0, 0, 8);
    EXPECT_EQ(SystemMonitor::neUnitStates(registry), QList<bool>({false, true}));
    EXPECT_EQ(SystemMonitor::aneCoreCount(registry), 16);

    registry.removeServices("H11ANEIn");
    addNeuralEngine(std::nullopt, 1);     // ordered 0: no units before it
    addNeuralEngine(0, std::nullopt);     // ordered 0 too, found later: after it
    addNeuralEngine(std::nullopt, 1, 0);  // ordered 2
    addNeuralEngine(1, 0);
    // The sort keys in order of discovery are 0, 0, 2 and 1, so the last unit moves ahead of the
    // third. A unit without a power state reads as off.
    EXPECT_EQ(monitor().neUnitStates(), QList<bool>({true, false, false, true}));
    EXPECT_FALSE(SystemMonitor::aneCoreCount(registry)) << "a total of 0 is no count";
}

TEST_F(SystemMonitorTest, ProfileAndItsFallbacks)
{
    const auto accelerator = registry.addService("IOAccelerator");
    registry.setProperty(accelerator, "model", pb::text("Apple M2 Max"));
    registry.setProperty(accelerator, "gpu-core-count", pb::integer(38));
    const auto agx = registry.addService("AGXAccelerator");
    registry.setProperty(agx, "GPUConfigurationVariable", pb::dictionary({{"num_gps", pb::integer(4)}}));
    addNeuralEngine(0, 0, 16);

    // The device name callback returns "unused" to show that the registry's model takes precedence
    // over it.
    const SystemProfile full = monitor([] { return QStringLiteral("unused"); }).profile();
    EXPECT_EQ(full.hostName, QStringLiteral("Test Mac"));
    EXPECT_EQ(full.model, QStringLiteral("Mac14,6"));
    EXPECT_EQ(full.chip, QStringLiteral("Apple M2 Max"));
    EXPECT_EQ(full.cpuCoreCount, 8);
    EXPECT_EQ(full.totalMemoryGB, 16.0);
    EXPECT_EQ(full.gpuName, QStringLiteral("Apple M2 Max"));
    EXPECT_EQ(full.gpuCoreCount, 38);
    EXPECT_EQ(full.gpuClusterCount, 4);
    EXPECT_EQ(full.neCoreCount, 16) << "the registry's count first";
    EXPECT_EQ(full.operatingSystem, QStringLiteral("Version 15.1 (Build 24B83)"));

    registry.removeServices("H11ANEIn");
    registry.removeProperty(accelerator, "model");
    // With the neural engine services gone, the count comes from the bundle's catalogue through
    // the model name, and the GPU's name comes from the callback.
    const SystemProfile named = monitor([] { return QStringLiteral("pthread-Intel CPU"); }).profile();
    EXPECT_EQ(named.gpuName, QStringLiteral("pthread-Intel CPU"));
    EXPECT_EQ(named.neCoreCount, 18) << "the catalogue's count";

    process.hostName.reset();
    sysctl.remove("hw.model");
    sysctl.remove("machdep.cpu.brand_string");
    sysctl.setValue<std::int32_t>("hw.optional.arm64", 1);
    registry.removeServices("IOAccelerator");
    const SystemProfile fallbacks = monitor().profile();
    EXPECT_EQ(fallbacks.hostName, QStringLiteral("Mac"));
    EXPECT_EQ(fallbacks.model, QStringLiteral("Apple Mac"));
    EXPECT_EQ(fallbacks.chip, QStringLiteral("Apple Silicon"));
    EXPECT_EQ(fallbacks.gpuName, QStringLiteral("GPU non disponibile"));
    // The AGXAccelerator with its 4 clusters is still registered, but no cluster count is given
    // once the IOAccelerator is gone.
    EXPECT_FALSE(fallbacks.gpuCoreCount || fallbacks.gpuClusterCount);
    EXPECT_FALSE(fallbacks.neCoreCount) << "\"Apple Mac\" is not in the catalogue";

    // Without a brand string, only a flag of 1 yields "Apple Silicon"; 0 and a missing flag are
    // treated alike.
    sysctl.setValue<std::int32_t>("hw.optional.arm64", 0);
    EXPECT_EQ(monitor().profile().chip, QStringLiteral("Unknown CPU"));
    sysctl.remove("hw.optional.arm64");
    EXPECT_EQ(monitor().profile().chip, QStringLiteral("Unknown CPU"));
}

// Uses no fixture, as both functions are static and depend on their arguments alone.
TEST(SystemMonitorTexts, ThermalStateAndSentence)
{
    // Two pressures share the state "Critical", matching is case-sensitive ("heavy" is unknown),
    // and a missing state is passed on as "Unknown" to get the sentence for unavailable telemetry.
    const std::vector<std::tuple<std::optional<QString>, std::optional<QString>, QString>> cases = {
        {"Nominal", "Stable", "No thermal throttling detected"},
        {"Moderate", "Reduced", "Thermal load is increasing"},
        {"Heavy", "Throttling", "Performance is being reduced by heat"},
        {"Trapping", "Critical", "Severe thermal reduction detected"},
        {"Sleeping", "Critical", "Severe thermal reduction detected"},
        {"heavy", std::nullopt, "Thermal telemetry is unavailable"},
        {"", std::nullopt, "Thermal telemetry is unavailable"},
        {std::nullopt, std::nullopt, "Thermal telemetry is unavailable"},
    };
    for (const auto& [pressure, state, sentence] : cases) {
        EXPECT_EQ(SystemMonitor::thermalState(pressure), state) << pressure.value_or("none").toStdString();
        EXPECT_EQ(SystemMonitor::thermalMessage(state.value_or(QStringLiteral("Unknown"))), sentence);
    }
}
