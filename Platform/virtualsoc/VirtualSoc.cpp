/*
 * Models the load, clocks, power and heat of a chip. Core loads come from the host's tick
 * counters, while GPU and Neural Engine loads are set from outside; an update turns them into
 * frequencies, frequencies into power, and power into temperatures that drift towards a target.
 * Those temperatures throttle the clocks of the next update, which closes the loop. The
 * constructor starts the model at rest, and state(), update(), withState() and thermalState()
 * advance it under the mutex when due, then publish a copy after unlocking. Methods ending in
 * Locked expect the caller to hold that mutex.
 */
#include "virtualsoc/VirtualSoc.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace platform {
namespace {

double clampFraction(double fraction)
{
    // std::clamp would let NaN through, and one NaN would then spread into power and temperatures.
    // Infinity also becomes 0, not 1.
    if (!std::isfinite(fraction)) {
        return 0;
    }
    return std::clamp(fraction, 0.0, 1.0);
}

double seconds(std::chrono::nanoseconds duration)
{
    return std::chrono::duration<double>(duration).count();
}

}  // namespace

const char* thermalPressureText(ThermalPressure pressure)
{
    switch (pressure) {
    case ThermalPressure::nominal: return "Nominal";
    case ThermalPressure::moderate: return "Moderate";
    case ThermalPressure::heavy: return "Heavy";
    case ThermalPressure::trapping: return "Trapping";
    }
    // Reached only by a value outside the enumerators.
    return "Nominal";
}

ThermalState thermalStateFor(ThermalPressure pressure)
{
    switch (pressure) {
    case ThermalPressure::nominal: return ThermalState::nominal;
    case ThermalPressure::moderate: return ThermalState::fair;
    case ThermalPressure::heavy: return ThermalState::serious;
    case ThermalPressure::trapping: return ThermalState::critical;
    }
    return ThermalState::nominal;
}

// Lays out virtual cores over the host's CPUs, efficiency cores first. With 8 CPUs, an efficiency
// share of 0.25 and at most 4 cores per performance cluster, it makes 2 efficiency and 6
// performance cores; as 6 exceeds 4, these form two clusters of 3, starting at cores 2 and 5.
SocTopology SocTopology::make(const VirtualSocDescriptor& descriptor, const std::vector<int>& hostCpus)
{
    const std::vector<int> cpus = hostCpus.empty() ? std::vector<int>{0} : hostCpus;
    const std::size_t hostCount = cpus.size();
    // At least two cores, so that each kind can have one even on a host with a single CPU.
    const std::size_t cores = std::max<std::size_t>(2, hostCount);

    SocTopology topology;
    const auto wanted = static_cast<long>(std::lround(static_cast<double>(cores) * descriptor.cpu.efficiencyShare));
    // Keeps one core of each kind whatever the share: with 8 cores, a share of 0 gives 1
    // efficiency core and a share of 1 gives 7.
    topology.efficiencyCores = static_cast<std::size_t>(std::clamp<long>(wanted, 1, static_cast<long>(cores) - 1));
    topology.performanceCores = cores - topology.efficiencyCores;

    topology.clusters.push_back({descriptor.cpu.efficiencyClusterName, true, 0, topology.efficiencyCores});
    const auto perCluster = static_cast<std::size_t>(descriptor.cpu.maxCoresPerPerformanceCluster);
    if (topology.performanceCores > perCluster) {
        // Rounds up, so an odd count puts the extra core in the first cluster: 7 become 4 and 3.
        const std::size_t first = (topology.performanceCores + 1) / 2;
        topology.clusters.push_back(
            {descriptor.cpu.performanceClusterPairNames[0], false, topology.efficiencyCores, first});
        topology.clusters.push_back({descriptor.cpu.performanceClusterPairNames[1], false,
                                     topology.efficiencyCores + first, topology.performanceCores - first});
    } else {
        topology.clusters.push_back(
            {descriptor.cpu.performanceClusterName, false, topology.efficiencyCores, topology.performanceCores});
    }

    for (std::size_t core = 0; core < cores; ++core) {
        // Cores beyond the host's CPUs mirror the last one. The host index is a position in the
        // list, used to look up loads, while coreCpu holds the CPU's number: for CPUs 0, 2, 4,
        // core 1 has index 1 and number 2.
        const std::size_t host = std::min(core, hostCount - 1);
        topology.coreHostIndex.push_back(host);
        topology.coreCpu.push_back(cpus[host]);
    }
    topology.coreCluster.assign(cores, 0);
    for (std::size_t c = 0; c < topology.clusters.size(); ++c) {
        const auto& cluster = topology.clusters[c];
        for (std::size_t i = cluster.firstCore; i < cluster.firstCore + cluster.coreCount; ++i) {
            topology.coreCluster[i] = c;
        }
    }
    // Cores without a key in the descriptor get no sensor: 10 cores with 8 keys give 8 sensors.
    topology.efficiencySensors = std::min(topology.efficiencyCores, descriptor.smc.efficiencyCoreKeys.size());
    topology.performanceSensors = std::min(topology.performanceCores, descriptor.smc.performanceCoreKeys.size());
    // A GPU with one cluster still shows two sensors. The descriptor must list at least two GPU
    // keys, as std::clamp needs its lower bound not to exceed the upper.
    topology.gpuSensors = std::clamp<std::size_t>(static_cast<std::size_t>(descriptor.gpu.clusterCount), 2,
                                                  descriptor.smc.gpuKeys.size());
    return topology;
}

VirtualSoc::VirtualSoc(VirtualSocDescriptor descriptor, Inputs inputs)
    : descriptor_(std::move(descriptor))
    , inputs_(std::move(inputs))
{
    std::optional<std::vector<ProcessorTicks>> ticks;
    if (inputs_.hostStatistics != nullptr) {
        // This first reading is the baseline, so the first update measures the load since
        // construction.
        ticks = inputs_.hostStatistics->processorLoadInfo();
    }
    if (inputs_.hostCpus.empty()) {
        // With no CPU numbers given, they run from 0 up to the number of tick entries, or just CPU
        // 0 if there are no ticks.
        const std::size_t count = ticks ? std::max<std::size_t>(ticks->size(), 1) : 1;
        inputs_.hostCpus.resize(count);
        std::iota(inputs_.hostCpus.begin(), inputs_.hostCpus.end(), 0);
    }
    topology_ = SocTopology::make(descriptor_, inputs_.hostCpus);
    previousTicks_ = std::move(ticks);
    previousLoads_.assign(inputs_.hostCpus.size(), 0.0);

    state_.clusters.resize(topology_.clusters.size());
    state_.cores.resize(topology_.coreCpu.size());
    for (std::size_t i = 0; i < state_.cores.size(); ++i) {
        // The CPU number is set only here; the update steps rewrite the other fields of a core and
        // leave this one alone.
        state_.cores[i].cpu = topology_.coreCpu[i];
    }
    // Called without the lock, since no other thread can hold the object yet.
    restLocked();
}

void VirtualSoc::setGpuBusyFraction(double fraction)
{
    // Takes effect in the model at its next update. Relaxed order is enough because the value
    // stands alone and no other data is published through it.
    gpuBusy_.store(clampFraction(fraction), std::memory_order_relaxed);
}

void VirtualSoc::setNeuralEngineBusyFraction(double fraction)
{
    neuralEngineBusy_.store(clampFraction(fraction), std::memory_order_relaxed);
}

double VirtualSoc::gpuBusyFraction() const
{
    return gpuBusy_.load(std::memory_order_relaxed);
}

double VirtualSoc::neuralEngineBusyFraction() const
{
    return neuralEngineBusy_.load(std::memory_order_relaxed);
}

// Falls in a straight line from 1 at the start temperature to the minimum factor at the end. With
// limits of 80 and 100 and a minimum of 0.6, 90 degrees gives a share of 0.5 and a factor of 0.8.
// The two early returns also keep the division from meeting a zero span.
double VirtualSoc::throttleAt(const VirtualSocDescriptor::ThermalLimits& limits, double celsius)
{
    if (celsius <= limits.throttleStartC) {
        return 1.0;
    }
    if (celsius >= limits.throttleEndC) {
        return limits.throttleMinimumFactor;
    }
    const double share = (celsius - limits.throttleStartC) / (limits.throttleEndC - limits.throttleStartC);
    return 1.0 - share * (1.0 - limits.throttleMinimumFactor);
}

// Tests the highest limit first and includes the limit itself, so the limits must rise from
// moderate to trapping for each level to be reachable.
ThermalPressure VirtualSoc::thermalPressureAt(const VirtualSocDescriptor::ThermalLimits& limits, double celsius)
{
    if (celsius >= limits.trappingC) {
        return ThermalPressure::trapping;
    }
    if (celsius >= limits.heavyC) {
        return ThermalPressure::heavy;
    }
    if (celsius >= limits.moderateC) {
        return ThermalPressure::moderate;
    }
    return ThermalPressure::nominal;
}

// The worse of CPU and GPU counts, which needs the enumerators ordered from mildest to worst. The
// CPU is judged by its average, so a single hot core does not raise the pressure alone.
ThermalPressure VirtualSoc::thermalPressureOf(const SocState& state) const
{
    return std::max(thermalPressureAt(descriptor_.cpu.limits, state.packageAverageC),
                    thermalPressureAt(descriptor_.gpu.limits, state.gpuTemperatureC));
}

// Turns two tick readings into a busy fraction per host CPU. If a reading is missing or its number
// of CPUs changed, the loads are 0 for this update.
std::vector<double> VirtualSoc::hostLoads(const std::optional<std::vector<ProcessorTicks>>& ticks)
{
    std::vector<double> loads(inputs_.hostCpus.size(), 0.0);
    if (ticks && previousTicks_ && ticks->size() == previousTicks_->size()) {
        for (std::size_t i = 0; i < loads.size() && i < ticks->size(); ++i) {
            const auto& now = (*ticks)[i];
            const auto& before = (*previousTicks_)[i];
            // 32-bit counters: the difference is taken modulo 2^32, so a wrap
            // is harmless; a difference past half the range is a reset.
            const std::uint32_t user = now.user - before.user;
            const std::uint32_t system = now.system - before.system;
            const std::uint32_t idle = now.idle - before.idle;
            const std::uint32_t nice = now.nice - before.nice;
            constexpr std::uint32_t half = 0x80000000U;
            if (user >= half || system >= half || idle >= half || nice >= half) {
                // Leaves this CPU's load at 0 for one update; the new counters become the baseline
                // below, so the next update measures normally again.
                continue;
            }
            const double busy = static_cast<double>(user) + system + nice;
            const double total = busy + idle;
            // With 30 user, 10 system and 60 idle ticks the load is 0.4. When no tick has passed
            // between two close updates, the last load is repeated, as 0 would look like a sudden
            // idle.
            loads[i] = total > 0 ? busy / total : previousLoads_[i];
        }
    }
    // A failed reading keeps the old baseline, so the next good one covers the whole gap.
    if (ticks) {
        previousTicks_ = ticks;
    }
    previousLoads_ = loads;
    return loads;
}

// Puts the model straight into the steady state of an idle chip, with no warm-up. Each temperature
// is set to the target that advanceLocked() would only approach: at 25 degrees ambient, 2 degrees
// per watt and 3 W, the die starts at 31.
void VirtualSoc::restLocked()
{
    const auto& d = descriptor_;
    SocState& s = state_;
    s.time = inputs_.clock != nullptr ? inputs_.clock->now() : std::chrono::nanoseconds(0);
    s.gpuBusy = 0;
    s.neuralEngineBusy = 0;
    s.cpuThrottle = 1;
    s.gpuThrottle = 1;
    double cpuPower = 0;
    for (std::size_t c = 0; c < topology_.clusters.size(); ++c) {
        const auto& cluster = topology_.clusters[c];
        const auto& k = cluster.efficiency ? d.cpu.efficiency : d.cpu.performance;
        s.clusters[c].frequencyMHz = k.idleMHz;
        s.clusters[c].asleep = true;
        for (std::size_t i = cluster.firstCore; i < cluster.firstCore + cluster.coreCount; ++i) {
            s.cores[i].load = 0;
            s.cores[i].frequencyMHz = k.idleMHz;
            s.cores[i].powerW = k.idleCoreW;
            cpuPower += k.idleCoreW;
        }
    }
    s.cpuPowerW = cpuPower;
    s.gpuFrequencyMHz = d.gpu.idleMHz;
    s.gpuPowerW = d.gpu.idleW;
    s.neuralEnginePowerW = 0;
    const double soc = s.cpuPowerW + s.gpuPowerW;
    s.systemPowerW = soc + d.thermal.platformBaseW;
    s.dieTemperatureC = d.thermal.ambientC + d.thermal.dieResistanceCPerW * soc;
    double sum = 0;
    // Lower than any real temperature, so the first core replaces it even below zero.
    double hottest = -std::numeric_limits<double>::infinity();
    for (std::size_t c = 0; c < topology_.clusters.size(); ++c) {
        const auto& cluster = topology_.clusters[c];
        const auto& k = cluster.efficiency ? d.cpu.efficiency : d.cpu.performance;
        for (std::size_t i = cluster.firstCore; i < cluster.firstCore + cluster.coreCount; ++i) {
            s.cores[i].temperatureC = s.dieTemperatureC + k.coreResistanceCPerW * s.cores[i].powerW;
            sum += s.cores[i].temperatureC;
            hottest = std::max(hottest, s.cores[i].temperatureC);
        }
    }
    s.gpuTemperatureC = s.dieTemperatureC + d.gpu.resistanceCPerW * s.gpuPowerW;
    s.packageAverageC = sum / static_cast<double>(s.cores.size());
    s.packageMaximumC = hottest;
    s.thermalPressure = thermalPressureOf(s);
}

// Sets load, clock and power of the cores and returns the summed CPU power. It takes two passes
// per cluster, because the clock depends on the busiest core and on whether all host frequencies
// are usable, both known only after the first pass.
double VirtualSoc::clockClustersLocked(const std::vector<double>& loads, double cpuThrottle)
{
    const auto& d = descriptor_;
    SocState& s = state_;
    double cpuPower = 0;
    std::vector<std::optional<double>> real;
    for (std::size_t c = 0; c < topology_.clusters.size(); ++c) {
        const auto& cluster = topology_.clusters[c];
        const auto& k = cluster.efficiency ? d.cpu.efficiency : d.cpu.performance;
        double busiest = 0;
        bool allReal = static_cast<bool>(inputs_.cpuFrequencyMHz);
        real.assign(cluster.coreCount, std::nullopt);
        for (std::size_t j = 0; j < cluster.coreCount; ++j) {
            const std::size_t i = cluster.firstCore + j;
            s.cores[i].load = loads[topology_.coreHostIndex[i]];
            busiest = std::max(busiest, s.cores[i].load);
            if (allReal) {
                real[j] = inputs_.cpuFrequencyMHz(topology_.coreCpu[i]);
                // One missing or implausible frequency makes the whole cluster use the modelled
                // clock, so measured and modelled values do not mix within it. The remaining cores
                // are then not queried.
                allReal = real[j] && std::isfinite(*real[j]) && *real[j] > 0 && *real[j] < 100000;
            }
        }
        const bool asleep = d.cpu.sleeps(busiest);
        // The busiest core sets the clock for its whole cluster: from 600 idle to 3200 maximum, a
        // load of 0.5 without throttling gives 1900 MHz.
        const double modelled = k.idleMHz + (k.maxMHz - k.idleMHz) * busiest * cpuThrottle;
        double sum = 0;
        for (std::size_t j = 0; j < cluster.coreCount; ++j) {
            auto& core = s.cores[cluster.firstCore + j];
            // Sleep wins over a measured frequency, and a measured one is taken as it is, without
            // the throttle factor.
            core.frequencyMHz = asleep ? k.idleMHz : allReal ? *real[j] : modelled;
            sum += core.frequencyMHz;
            // A host CPU may run faster than the modelled core; the clamp keeps its power from
            // exceeding the core's idle plus active figure.
            const double ratio = std::clamp(core.frequencyMHz / k.maxMHz, 0.0, 1.0);
            // Power grows with the square of the clock: at full load and half the maximum clock, a
            // core adds a quarter of activeCoreW.
            core.powerW = k.idleCoreW + k.activeCoreW * core.load * ratio * ratio;
            cpuPower += core.powerW;
        }
        s.clusters[c].frequencyMHz = sum / static_cast<double>(cluster.coreCount);
        s.clusters[c].asleep = asleep;
    }
    return cpuPower;
}

// Carries out one update and returns whether the state changed, which tells the callers whether to
// publish. Without a clock the model stays at rest, even when forced.
bool VirtualSoc::advanceLocked(bool force)
{
    if (inputs_.clock == nullptr) {
        return false;
    }
    const auto now = inputs_.clock->now();
    double dt = seconds(now - state_.time);
    // Comes before the ticks are read, so a skipped call leaves the baseline alone and the next
    // loads cover the full interval.
    if (!force && dt < descriptor_.thermal.updateIntervalS) {
        return false;
    }
    // A forced update can find the clock at or behind the last time. With dt at 0 temperatures
    // stay put, while loads, clocks and power are still refreshed.
    dt = std::max(dt, 0.0);

    std::optional<std::vector<ProcessorTicks>> ticks;
    if (inputs_.hostStatistics != nullptr) {
        ticks = inputs_.hostStatistics->processorLoadInfo();
    }
    const auto loads = hostLoads(ticks);
    const double gpu = gpuBusyFraction();
    const double ane = neuralEngineBusyFraction();

    const auto& d = descriptor_;
    SocState& s = state_;
    // Each die's clock follows its own temperature of the last update.
    const double cpuThrottle = throttleAt(d.cpu.limits, s.packageAverageC);
    const double gpuThrottle = throttleAt(d.gpu.limits, s.gpuTemperatureC);
    // Moves a value exponentially towards its target: from 40 towards 60, one time constant later
    // it is about 52.6. Unlike a step proportional to dt, this cannot overshoot, so a long pause
    // between updates just lands near the target.
    const auto relax = [dt](double current, double target, double timeConstant) {
        return target + (current - target) * std::exp(-dt / timeConstant);
    };

    const double cpuPower = clockClustersLocked(loads, cpuThrottle);

    s.gpuBusy = gpu;
    // Any GPU work raises the clock to its throttled maximum; how busy the GPU is shows up in the
    // power instead.
    s.gpuFrequencyMHz = gpu > 0 ? d.gpu.idleMHz + (d.gpu.maxMHz - d.gpu.idleMHz) * gpuThrottle : d.gpu.idleMHz;
    const double gpuRatio = s.gpuFrequencyMHz / d.gpu.maxMHz;
    // Even slight work costs at least the floor: with activeW at 20 and a floor of 0.5, 1% busy at
    // full clock adds 0.5 W instead of 0.2 W, on top of idleW.
    s.gpuPowerW =
        d.gpu.idleW + (gpu > 0 ? std::max(d.gpu.activeFloorW, d.gpu.activeW * gpu * gpuRatio * gpuRatio) : 0.0);
    s.neuralEngineBusy = ane;
    s.neuralEnginePowerW = ane > 0 ? std::max(d.neuralEngine.activeFloorW, d.neuralEngine.activeW * ane) : 0.0;
    s.cpuPowerW = cpuPower;
    const double soc = s.cpuPowerW + s.gpuPowerW + s.neuralEnginePowerW;
    s.systemPowerW = soc + d.thermal.platformBaseW;

    // The die must be updated before the cores and the GPU, whose targets are the new die
    // temperature plus the rise from their own power.
    s.dieTemperatureC =
        relax(s.dieTemperatureC, d.thermal.ambientC + d.thermal.dieResistanceCPerW * soc, d.thermal.dieTimeConstantS);
    double sum = 0;
    double hottest = -std::numeric_limits<double>::infinity();
    for (const auto& cluster : topology_.clusters) {
        const auto& k = cluster.efficiency ? d.cpu.efficiency : d.cpu.performance;
        for (std::size_t i = cluster.firstCore; i < cluster.firstCore + cluster.coreCount; ++i) {
            auto& core = s.cores[i];
            core.temperatureC =
                relax(core.temperatureC, s.dieTemperatureC + k.coreResistanceCPerW * core.powerW, k.coreTimeConstantS);
            sum += core.temperatureC;
            hottest = std::max(hottest, core.temperatureC);
        }
    }
    s.gpuTemperatureC =
        relax(s.gpuTemperatureC, s.dieTemperatureC + d.gpu.resistanceCPerW * s.gpuPowerW, d.gpu.timeConstantS);
    s.packageAverageC = sum / static_cast<double>(s.cores.size());
    s.packageMaximumC = hottest;
    // These are the factors used for the clocks of this update; the temperatures just computed act
    // on the next one.
    s.cpuThrottle = cpuThrottle;
    s.gpuThrottle = gpuThrottle;
    s.thermalPressure = thermalPressureOf(s);
    // Only a finished update moves the time, so skipped calls let dt build up until the interval
    // is reached.
    s.time = now;
    return true;
}

SocState VirtualSoc::state()
{
    return snapshot(false);
}

SocState VirtualSoc::update()
{
    return snapshot(true);
}

// Copies the state under the lock and publishes after releasing it, so a slow callback does not
// hold up other readers. The callback may therefore run on several threads at once.
SocState VirtualSoc::snapshot(bool force)
{
    std::unique_lock lock(mutex_);
    const bool updated = advanceLocked(force);
    SocState copy = state_;
    lock.unlock();
    if (updated && inputs_.publish) {
        inputs_.publish(copy);
    }
    return copy;
}

// Lets the reader look at the state without a copy, under the lock; it should be short and must
// not ask this object for its state again. A copy is made only when there is an update to publish.
void VirtualSoc::withState(const std::function<void(const SocState&)>& reader)
{
    std::unique_lock lock(mutex_);
    const bool updated = advanceLocked(false);
    reader(state_);
    if (!updated || !inputs_.publish) {
        return;
    }
    SocState copy = state_;
    lock.unlock();
    inputs_.publish(copy);
}

ThermalState VirtualSoc::thermalState()
{
    ThermalPressure pressure = ThermalPressure::nominal;
    withState([&](const SocState& s) { pressure = s.thermalPressure; });
    return thermalStateFor(pressure);
}

double VirtualSoc::sensorReading(double celsius)
{
    // Readings stay within 15 to 130, and a value that is not finite reads as 15.
    double value = std::isfinite(celsius) ? std::clamp(celsius, 15.0, 130.0) : 15.0;
    // Idle, power-gated sensors of real machines read exactly 40.0 and readers
    // drop that value; a live sensor steps around it.
    if (std::fabs(value - 40.0) < 0.001) {
        // 39.9995 becomes 39.999 and 40.0002 becomes 40.001. The step is large enough to survive
        // the later conversion to float.
        value = value >= 40.0 ? 40.001 : 39.999;
    }
    return value;
}

// The index serves as the core number too, because efficiency cores come first. The offset spreads
// the sensors: with a step of 0.3, sensor 2 reads 0.6 above its core.
double VirtualSoc::efficiencyCoreSensor(const SocState& state, std::size_t index) const
{
    return sensorReading(state.cores[index].temperatureC +
                         static_cast<double>(index) * descriptor_.cpu.efficiency.sensorOffsetStepC);
}

double VirtualSoc::performanceCoreSensor(const SocState& state, std::size_t index) const
{
    // Skips the efficiency cores: with 2 of them, performance sensor 1 belongs to core 3.
    const std::size_t core = topology_.efficiencyCores + index;
    const std::size_t cluster = topology_.coreCluster[core];
    if (cluster < state.clusters.size() && state.clusters[cluster].asleep) {
        // Returned without sensorReading(), so the fixed value of a sleeping cluster is not
        // shifted away from what readers expect to drop.
        return sleepingSensorC;
    }
    return sensorReading(state.cores[core].temperatureC +
                         static_cast<double>(index) * descriptor_.cpu.performance.sensorOffsetStepC);
}

// The GPU has a single modelled temperature; its sensors differ only by the fixed step per index.
double VirtualSoc::gpuSensor(const SocState& state, std::size_t index) const
{
    return sensorReading(state.gpuTemperatureC + static_cast<double>(index) * descriptor_.gpu.sensorOffsetStepC);
}

}  // namespace platform
