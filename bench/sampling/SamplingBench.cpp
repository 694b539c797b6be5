// Speed of the two readings the application repeats: the SMC group
// temperatures (every sensor-worker tick, goal < 50 µs) and one full reading
// of the system monitor (every monitor tick on the main thread, goal < 1 ms),
// both against fakes of the platform facilities.

#include <benchmark/benchmark.h>

#include <string>

#include "FakeIoRegistry.h"
#include "FakePlatform.h"
#include "FakePowerSources.h"
#include "FakeSmc.h"
#include "Platform/Bundle.h"
#include "PlistBuilders.h"
#include "sampling/SMCReader.h"
#include "sampling/SystemMonitor.h"

namespace pb = plistbuild;

namespace {

// The virtual SoC's temperature keys, then other keys the way a controller
// holds many more than the profile reads.
void fillVirtualKeyTable(FakeSmc& smc)
{
    // These 22 keys are stored ahead of the 200 fillers below, so the table ends up with 222
    // entries.
    const char* keys[] = {"Te04", "Te05", "Te06", "Te07", "Tp01", "Tp05", "Tp09", "Tp0D", "Tp0H", "Tp0L", "Tp0P",
                          "Tp0T", "Tp0X", "Tp0b", "Tp0f", "Tp0j", "Tg05", "Tg0D", "Tg0L", "Tg0T", "TCMb", "TCMz"};
    float value = 41.0F;
    for (const char* key : keys) {
        // The value is raised before it is stored, so each key gets its own reading: Te04 holds
        // 41.7, Te05 42.4, and the last, TCMz, about 56.4.
        smc.setFloat(key, value += 0.7F);
    }
    for (int index = 0; index < 200; ++index) {
        // Counting from 100 gives X100 to X299, which keeps every filler name at the four
        // characters an SMC key has.
        const std::string key = "X" + std::to_string(100 + index);
        smc.setFloat(key, 1.0F);
    }
}

void BM_GroupTemperaturesVirtualSoC(benchmark::State& state)
{
    FakeSmc smc;
    fillVirtualKeyTable(smc);
    FakeIoRegistry registry;
    registry.addSmc(smc);
    FakeSysctl sysctl;
    // The brand string has to lead to the virtual profile; the match description is checked before
    // timing starts.
    sysctl.setString("machdep.cpu.brand_string", "Apple Virtual SoC");
    const auto reader =
        SMCReader::make(registry, sysctl, platform::Bundle(KELVANE_TEST_BUNDLE_DIR), LogSink::discard());
    // A reader matched in another way could read a different set of keys, and its time would not
    // be comparable, so the run ends with an error instead of reporting a figure.
    if (!reader || reader->matchDescription() != QStringLiteral("exact:Virtual SoC")) {
        state.SkipWithError("the virtual profile did not match");
        return;
    }
    for ([[maybe_unused]] auto _ : state) {
        benchmark::DoNotOptimize(reader->readTemperatures());
    }
}
BENCHMARK(BM_GroupTemperaturesVirtualSoC);

// One iteration makes seven monitor calls, so the reported time is their sum plus the small cost
// of moving the fake tick counters. All the fakes are filled before the loop, and only the ticks
// change inside it.
void BM_SystemMonitorFullReading(benchmark::State& state)
{
    FakeIoRegistry registry;
    const auto accelerator = registry.addService("IOAccelerator");
    registry.setProperty(accelerator, "model", pb::text("Virtual GPU"));
    registry.setProperty(accelerator, "gpu-core-count", pb::integer(16));
    registry.setProperty(accelerator, "PerformanceStatistics",
                         pb::dictionary({{"Device Utilization %", pb::integer(45)},
                                         {"Renderer Utilization %", pb::integer(40)},
                                         {"Tiler Utilization %", pb::integer(12)}}));
    const auto agx = registry.addService("AGXAccelerator");
    registry.setProperty(agx, "GPUConfigurationVariable", pb::dictionary({{"num_gps", pb::integer(4)}}));
    // Two units of 8 cores each that differ in both other properties: unit 0 has board subtype 1
    // and power state 0, unit 1 has subtype 0 and power state 1. The services are therefore added
    // in the reverse order of their subtypes.
    for (int unit = 0; unit < 2; ++unit) {
        const auto ane = registry.addService("H11ANEIn");
        registry.setProperty(ane, "DeviceProperties",
                             pb::dictionary({{"ANEDevicePropertyNumANECores", pb::integer(8)},
                                             {"ANEDevicePropertyANEHWBoardSubType", pb::integer(1 - unit)}}));
        registry.setProperty(ane, "IOPowerManagement", pb::dictionary({{"DevicePowerState", pb::integer(unit)}}));
    }
    const auto battery = registry.addService("AppleSmartBattery");
    // The negative current stands for a discharging battery, in keeping with the Battery Power
    // state below. In milliamperes and millivolts, 1500 × 12000 comes to 18 W.
    registry.setProperty(battery, "InstantAmperage", pb::integer(-1500));
    registry.setProperty(battery, "Voltage", pb::integer(12000));

    FakePowerSources power;
    // 80 of a maximum of 100 makes the charge 80 percent.
    power.add(pb::dictionary({{"Current Capacity", pb::integer(80)},
                              {"Max Capacity", pb::integer(100)},
                              {"Power Source State", pb::text("Battery Power")}}));
    FakeSysctl sysctl;
    sysctl.setString("hw.model", "VirtualMac1,1");
    sysctl.setString("machdep.cpu.brand_string", "Apple Virtual SoC");
    sysctl.setValue<std::int32_t>("kern.memorystatus_vm_pressure_level", 1);
    FakeHostStatistics host;
    // Eight processors start from identical counters.
    host.setTicks(std::vector<platform::ProcessorTicks>(8, platform::ProcessorTicks{1000, 500, 8000, 10}));
    host.setVm(platform::VmStatistics64{1000, 2000, 500, 300, 200, 100});
    FakeProcessInfo process;

    const platform::Bundle bundle(KELVANE_TEST_BUNDLE_DIR);
    // The services are handed over as plain pointers to the locals above, so the fakes must be
    // declared before the monitor to outlive it.
    SystemMonitor monitor(platform::PlatformServices{.ioRegistry = &registry,
                                                     .powerSources = &power,
                                                     .sysctl = &sysctl,
                                                     .hostStatistics = &host,
                                                     .processInfo = &process},
                          bundle);
    for ([[maybe_unused]] auto _ : state) {
        // CPU tick counters are cumulative and usage comes from the difference between two
        // readings. Without this step every reading after the first would see no ticks pass, and
        // the loop would not time the ordinary calculation.
        host.addTicks(60, 40);
        benchmark::DoNotOptimize(monitor.cpuUsagePercent());
        benchmark::DoNotOptimize(monitor.loadAverages());
        benchmark::DoNotOptimize(monitor.memoryUsageGB());
        benchmark::DoNotOptimize(monitor.memoryPressureLevel());
        benchmark::DoNotOptimize(monitor.batteryStatus());
        benchmark::DoNotOptimize(monitor.gpuSnapshot());
        benchmark::DoNotOptimize(monitor.neUnitStates());
    }
}
BENCHMARK(BM_SystemMonitorFullReading);

}  // namespace
