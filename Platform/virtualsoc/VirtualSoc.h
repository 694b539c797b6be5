#pragma once

// The virtual SoC: an Apple-silicon machine modelled on the Linux host.
//
// Real, read from the host:
//   - CPU utilisation per core, from the host's tick counters (each virtual
//     core reads one host processor; with one host processor, both virtual
//     cores read it);
//   - CPU frequency per core, from cpufreq when the host has it (the value is
//     reported as the host gives it; the thermal throttle below applies only
//     to modelled frequencies).
// Modelled, because Linux has no such quantity here:
//   - GPU and Neural Engine busy fractions: what our own load engines report
//     through EngineActivity (idle until they do);
//   - CPU frequency without cpufreq: per cluster (one clock domain),
//     idle + (max − idle) × the busiest core's load × the CPU's throttle;
//   - GPU frequency: idle when idle, idle + (max − idle) × the GPU's throttle
//     when busy;
//   - power: core = idle + active × load × (f / f max)²; GPU = idle + active ×
//     busy × (f / f max)², at least the active floor while busy; Neural Engine
//     = active × busy, at least its floor while busy; system = CPU + GPU +
//     Neural Engine + the platform's base;
//   - temperatures, first order: the die relaxes toward ambient + R × SoC
//     power with its own time constant; each core and the GPU relax toward
//     die + R × their own power with theirs (exact exponential steps, so the
//     result does not depend on how often the model is updated);
//   - package temperature: the mean of the core temperatures ("die average");
//     its maximum is the die's hottest core;
//   - each die has its own limits (the CPU's apply to the package
//     temperature, the GPU's to the GPU temperature); a die's throttle is 1 up
//     to its start temperature, falling linearly to its minimum factor at its
//     end temperature, and lowers that die's clock alone;
//   - thermal pressure: the highest that any die's thresholds give, Nominal,
//     Moderate, Heavy, Trapping (thermal state nominal, fair, serious,
//     critical): a hot GPU raises it whatever the package reads.
//   - sleep: a cluster whose busiest core was busy no more than the
//     descriptor's sleep load is powered down, as real clusters are at rest:
//     its clock sits at the lowest step of its ladder (the idle frequency,
//     whatever cpufreq says), and its performance cores' sensors read the
//     40.0 placeholder of real sleeping sensors.
// Sensor read-outs of awake cores add a fixed per-sensor offset (so sensors of
// one group never read alike), stay inside 15..130 °C and never read exactly
// 40.0.
// Deterministic: no noise; the same inputs and clock give the same readings.
// Every constant comes from the descriptor.
//
// Thread-safe: the engines set their fractions from any thread; every read
// advances the model to the clock's now when the update interval has passed.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Platform/EngineActivity.h"
#include "Platform/HostStatistics.h"
#include "Platform/MachineClock.h"
#include "Platform/ProcessInfo.h"
#include "Platform/VirtualSocDescriptor.h"

namespace platform {

enum class ThermalPressure { nominal, moderate, heavy, trapping };

// "Nominal", "Moderate", "Heavy", "Trapping".
const char* thermalPressureText(ThermalPressure pressure);
ThermalState thermalStateFor(ThermalPressure pressure);

struct SocCluster {
    std::string name;
    bool efficiency = false;
    std::size_t firstCore = 0;
    std::size_t coreCount = 0;
};

// The machine's shape, fixed when the model is made.
struct SocTopology {
    std::vector<SocCluster> clusters;        // efficiency first, then one or two performance
    std::vector<int> coreCpu;                // per virtual core: the host processor it reads
    std::vector<std::size_t> coreHostIndex;  // per virtual core: its place in the tick list
    std::vector<std::size_t> coreCluster;    // per virtual core: its cluster
    std::size_t efficiencyCores = 0;
    std::size_t performanceCores = 0;
    std::size_t efficiencySensors = 0;   // one per efficiency core, at most the key list
    std::size_t performanceSensors = 0;  // one per performance core, at most the key list
    std::size_t gpuSensors = 0;          // the GPU clusters, 2 to the key list

    // `hostCpus`: the host's processor numbers in tick-list order.
    static SocTopology make(const VirtualSocDescriptor& descriptor, const std::vector<int>& hostCpus);
};

struct SocCoreState {
    int cpu = 0;
    double load = 0;  // 0 to 1 over the last update
    double frequencyMHz = 0;
    double powerW = 0;
    double temperatureC = 0;
};

struct SocClusterState {
    double frequencyMHz = 0;
    bool asleep = true;  // powered down over the last update
};

struct SocState {
    std::chrono::nanoseconds time{0};
    std::vector<SocClusterState> clusters;  // as the topology's
    std::vector<SocCoreState> cores;
    double gpuBusy = 0;
    double neuralEngineBusy = 0;
    double gpuFrequencyMHz = 0;
    double gpuTemperatureC = 0;
    double cpuPowerW = 0;
    double gpuPowerW = 0;
    double neuralEnginePowerW = 0;
    double systemPowerW = 0;
    double dieTemperatureC = 0;
    double packageAverageC = 0;
    double packageMaximumC = 0;
    double cpuThrottle = 1;  // the CPU clusters' clock factor over the last update
    double gpuThrottle = 1;  // the GPU's
    ThermalPressure thermalPressure = ThermalPressure::nominal;
};

class VirtualSoc final : public EngineActivity {
public:
    struct Inputs {
        HostStatistics* hostStatistics = nullptr;  // required
        const MachineClock* clock = nullptr;       // required
        // The host's processor numbers in tick-list order; empty: 0 to n − 1.
        std::vector<int> hostCpus;
        // The host's current frequency of a processor, in MHz; empty, or
        // nothing for some core of a cluster: the cluster's is modelled.
        std::function<std::optional<double>(int cpu)> cpuFrequencyMHz;
        // Called after each update with the new state, outside the model's lock.
        std::function<void(const SocState&)> publish;
    };

    VirtualSoc(VirtualSocDescriptor descriptor, Inputs inputs);

    void setGpuBusyFraction(double fraction) override;
    void setNeuralEngineBusyFraction(double fraction) override;
    double gpuBusyFraction() const;
    double neuralEngineBusyFraction() const;

    // The state now: the model is advanced first when the update interval
    // has passed since the last update.
    SocState state();
    // Advances the model to now whatever the interval, and returns the state.
    SocState update();
    // Runs `reader` on the state under the model's lock (advanced as state()).
    void withState(const std::function<void(const SocState&)>& reader);
    ThermalState thermalState();

    const SocTopology& topology() const { return topology_; }
    const VirtualSocDescriptor& descriptor() const { return descriptor_; }

    // The reading of a sensor that sleeps.
    static constexpr double sleepingSensorC = 40.0;

    // Sensor read-outs of a state (offsets, 15..130 °C, exactly 40.0 only for
    // a performance core whose cluster sleeps).
    double efficiencyCoreSensor(const SocState& state, std::size_t index) const;
    double performanceCoreSensor(const SocState& state, std::size_t index) const;
    double gpuSensor(const SocState& state, std::size_t index) const;
    static double sensorReading(double celsius);

    // A die's clock factor and the thermal pressure it causes at a temperature.
    static double throttleAt(const VirtualSocDescriptor::ThermalLimits& limits, double celsius);
    static ThermalPressure thermalPressureAt(const VirtualSocDescriptor::ThermalLimits& limits, double celsius);
    // The machine's pressure: the highest of its dies'.
    ThermalPressure thermalPressureOf(const SocState& state) const;

private:
    SocState snapshot(bool force);
    bool advanceLocked(bool force);
    // Sets each core's load, clock and power and each cluster's clock from the
    // host's loads, the CPU's throttle and the real clocks when there are;
    // the CPU's power.
    double clockClustersLocked(const std::vector<double>& loads, double cpuThrottle);
    void restLocked();
    std::vector<double> hostLoads(const std::optional<std::vector<ProcessorTicks>>& ticks);

    VirtualSocDescriptor descriptor_;
    Inputs inputs_;
    SocTopology topology_;
    std::atomic<double> gpuBusy_{0};
    std::atomic<double> neuralEngineBusy_{0};

    std::mutex mutex_;  // guards what follows
    SocState state_;
    std::optional<std::vector<ProcessorTicks>> previousTicks_;
    std::vector<double> previousLoads_;
};

}  // namespace platform
