/*
 * Builds the property list of one sample from an activity record, a machine description and
 * per-processor idle ratios. buildSample writes the common entries and adds a section for each
 * sampler that is turned on; the processor section goes through clusterEntry for every cluster,
 * and both it and the GPU section use frequencyStates for their residency tables. Nothing is kept
 * between calls. Nodes pass to the dictionary or array they are put into, so freeing the root
 * frees the whole tree.
 */
#include "PowermetricsSample.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace powermetrics {
namespace {

constexpr std::int64_t kAppleEpochOffset = 978307200;  // 1970-01-01 to 2001-01-01, in seconds

plist_t milli(double watts)
{
    return plist_new_real(watts * 1000.0);
}

// Energy in whole millijoules: 2.5 W over 2 s is 5 J and gives 5000. A negative product becomes 0
// before the conversion to an unsigned number.
plist_t energy(double watts, std::chrono::nanoseconds elapsed)
{
    const double joules = watts * std::chrono::duration<double>(elapsed).count();
    return plist_new_uint(static_cast<std::uint64_t>(std::llround(std::max(joules, 0.0) * 1000.0)));
}

// A frequency-state table: one entry per step of the ladder ("freq" in MHz,
// "used_ns", "used_ratio"), the share of the interval spent active at
// `frequencyMHz` split between the two steps around it so that the residencies
// average to it (all on the end step outside the ladder).
plist_t frequencyStates(const std::vector<double>& ladder, double frequencyMHz, double activeShare,
                        std::chrono::nanoseconds elapsed)
{
    std::vector<double> ratios(ladder.size(), 0.0);
    // A share that is not finite counts as 0, since clamp would let a NaN through into the table.
    const double share = std::isfinite(activeShare) ? std::clamp(activeShare, 0.0, 1.0) : 0.0;
    if (!ladder.empty() && share > 0) {
        // Written as a negation so that a NaN frequency also lands on the lowest step and never
        // reaches the search below.
        if (!(frequencyMHz > ladder.front())) {
            ratios.front() = share;
        } else if (frequencyMHz >= ladder.back()) {
            ratios.back() = share;
        } else {
            // The first step above the frequency. The two tests before it leave only values inside
            // the ladder, so both `upper` and `upper - 1` are valid indexes.
            const auto upper =
                static_cast<std::size_t>(std::upper_bound(ladder.begin(), ladder.end(), frequencyMHz) - ladder.begin());
            const double low = ladder[upper - 1];
            const double high = ladder[upper];
            // With steps 600, 1000 and 2000, a frequency of 1250 and a share of 0.5, the weight is
            // 0.25: step 1000 gets 0.375 and step 2000 gets 0.125, which averages to 1250. The
            // comparison guards the division.
            const double weight = high > low ? (frequencyMHz - low) / (high - low) : 1.0;
            ratios[upper - 1] = share * (1.0 - weight);
            ratios[upper] += share * weight;
        }
    }
    // A negative interval counts as zero, because the times below are stored unsigned.
    const double elapsedNs = static_cast<double>(std::max<std::int64_t>(elapsed.count(), 0));
    plist_t states = plist_new_array();
    for (std::size_t i = 0; i < ladder.size(); ++i) {
        plist_t state = plist_new_dict();
        plist_dict_set_item(state, "freq", plist_new_uint(static_cast<std::uint64_t>(std::llround(ladder[i]))));
        plist_dict_set_item(state, "used_ns",
                            plist_new_uint(static_cast<std::uint64_t>(std::llround(ratios[i] * elapsedNs))));
        plist_dict_set_item(state, "used_ratio", plist_new_real(ratios[i]));
        plist_array_append_item(states, state);
    }
    return states;
}

// The entry of one cluster: its clock, idle and down shares and frequency
// states, and its cores'.
plist_t clusterEntry(const SampleInputs& in, const platform::ActivityRecord::Cluster& cluster)
{
    const platform::ActivityRecord& activity = *in.activity;
    const platform::VirtualSocDescriptor& machine = *in.descriptor;
    const auto& constants = cluster.efficiency ? machine.cpu.efficiency : machine.cpu.performance;
    // One ladder serves the cluster and all its cores. It needs at least one step, because a
    // sleeping cluster takes its clock from the first.
    const auto ladder =
        platform::VirtualSocDescriptor::frequencyLadder(constants.idleMHz, constants.maxMHz, constants.ladderSteps);
    // Bounded by the cores actually in the record, so a cluster that claims more does not read
    // past the end.
    const std::uint32_t end = std::min<std::uint32_t>(cluster.firstCore + cluster.coreCount,
                                                      static_cast<std::uint32_t>(activity.cores.size()));
    // The cluster sleeps when its busiest online core was barely busy
    // (or none is online): then, and only then, its cores are powered
    // down and its clock sits at the lowest step.
    double busiest = 0;
    for (std::uint32_t i = cluster.firstCore; i < end; ++i) {
        // The ratios are keyed by the core's own `cpu` number, not by its index in the record. A
        // core without an entry is treated as offline and does not affect the busiest value.
        const auto found = in.idleRatios.find(static_cast<int>(activity.cores[i].cpu));
        if (found != in.idleRatios.end()) {
            busiest = std::max(busiest, 1.0 - found->second);
        }
    }
    const bool asleep = machine.cpu.sleeps(busiest);
    const double clusterMHz = asleep ? ladder.front() : cluster.frequencyMHz;

    plist_t entry = plist_new_dict();
    plist_dict_set_item(entry, "name", plist_new_string(cluster.name.c_str()));
    plist_dict_set_item(entry, "freq_hz", plist_new_real(clusterMHz * 1e6));
    plist_t cpus = plist_new_array();
    double idleSum = 0;
    double downSum = 0;
    for (std::uint32_t i = cluster.firstCore; i < end; ++i) {
        const auto& core = activity.cores[i];
        const auto found = in.idleRatios.find(static_cast<int>(core.cpu));
        const bool online = found != in.idleRatios.end();
        // An offline core reads fully idle, fully down and at clock 0. An online core is down for
        // part of its idle time, and only while the cluster sleeps: an idle ratio of 0.96 with a
        // downShareOfIdle of 0.5 gives 0.48.
        const double idle = online ? found->second : 1.0;
        const double down = !online ? 1.0 : asleep ? idle * machine.cpu.downShareOfIdle : 0.0;
        const double coreMHz = !online ? 0.0 : asleep ? ladder.front() : core.frequencyMHz;
        idleSum += idle;
        downSum += down;
        plist_t cpu = plist_new_dict();
        // The number reported is the index in the record, which may differ from the `cpu` value
        // used for the lookup above.
        plist_dict_set_item(cpu, "cpu", plist_new_uint(i));
        plist_dict_set_item(cpu, "freq_hz", plist_new_real(coreMHz * 1e6));
        plist_dict_set_item(cpu, "idle_ratio", plist_new_real(idle));
        plist_dict_set_item(cpu, "down_ratio", plist_new_real(down));
        // The share is the core's active part, so the ratios add up to 1 - idle. For an offline
        // core that is 0 and the whole table stays at zero, whatever the clock.
        plist_dict_set_item(cpu, "dvfm_states", frequencyStates(ladder, coreMHz, 1.0 - idle, in.elapsed));
        plist_array_append_item(cpus, cpu);
    }
    // Avoids dividing by zero for a cluster without cores, whose ratios then read 0.
    const double count = cluster.coreCount > 0 ? static_cast<double>(cluster.coreCount) : 1.0;
    plist_dict_set_item(entry, "idle_ratio", plist_new_real(idleSum / count));
    plist_dict_set_item(entry, "down_ratio", plist_new_real(downSum / count));
    // Unlike the cores' tables, the cluster's spreads the whole interval over the steps, so its
    // ratios add up to 1.
    plist_dict_set_item(entry, "dvfm_states", frequencyStates(ladder, clusterMHz, 1.0, in.elapsed));
    plist_dict_set_item(entry, "cpus", cpus);
    return entry;
}

// The "processor" dictionary of the cpu_power sampler.
plist_t processorDictionary(const SampleInputs& in)
{
    const platform::ActivityRecord& activity = *in.activity;
    plist_t processor = plist_new_dict();
    plist_t clusters = plist_new_array();
    for (const auto& cluster : activity.clusters) {
        plist_array_append_item(clusters, clusterEntry(in, cluster));
    }
    plist_dict_set_item(processor, "clusters", clusters);
    double combined = activity.cpuPowerW + activity.neuralEnginePowerW;
    plist_dict_set_item(processor, "cpu_energy", energy(activity.cpuPowerW, in.elapsed));
    plist_dict_set_item(processor, "cpu_power", milli(activity.cpuPowerW));
    // GPU power enters the combined figure only when its sampler is on. With 4 W for the CPU, 1 W
    // for the Neural Engine and 3 W for the GPU, combined_power is 8000, or 5000 without the GPU
    // sampler.
    if (in.options->gpuPower) {
        plist_dict_set_item(processor, "gpu_energy", energy(activity.gpuPowerW, in.elapsed));
        plist_dict_set_item(processor, "gpu_power", milli(activity.gpuPowerW));
        combined += activity.gpuPowerW;
    }
    plist_dict_set_item(processor, "ane_energy", energy(activity.neuralEnginePowerW, in.elapsed));
    plist_dict_set_item(processor, "ane_power", milli(activity.neuralEnginePowerW));
    plist_dict_set_item(processor, "combined_power", milli(combined));
    return processor;
}

// The "gpu" dictionary of the gpu_power sampler.
plist_t gpuDictionary(const SampleInputs& in)
{
    const platform::ActivityRecord& activity = *in.activity;
    const auto& gpuConstants = in.descriptor->gpu;
    plist_t gpu = plist_new_dict();
    plist_dict_set_item(gpu, "freq_hz", plist_new_real(activity.gpuFrequencyMHz));
    plist_dict_set_item(gpu, "idle_ratio", plist_new_real(1.0 - activity.gpuBusy));
    // The table covers only the busy part, so its ratios and idle_ratio together make up the whole
    // interval.
    plist_dict_set_item(gpu, "dvfm_states",
                        frequencyStates(platform::VirtualSocDescriptor::frequencyLadder(
                                            gpuConstants.idleMHz, gpuConstants.maxMHz, gpuConstants.ladderSteps),
                                        activity.gpuFrequencyMHz, activity.gpuBusy, in.elapsed));
    plist_dict_set_item(gpu, "gpu_energy", energy(activity.gpuPowerW, in.elapsed));
    return gpu;
}

}  // namespace

// `options` must not be null. `activity` is needed by every section and `descriptor` by the
// processor and GPU sections, so they must be set whenever those are turned on. The returned node
// owns the tree.
base::plist::Node buildSample(const SampleInputs& in)
{
    const Options& options = *in.options;
    base::plist::Node root(plist_new_dict());
    plist_t dict = root.get();

    plist_dict_set_item(dict, "is_delta", plist_new_bool(1));
    plist_dict_set_item(dict, "elapsed_ns",
                        plist_new_uint(static_cast<std::uint64_t>(std::max<std::int64_t>(in.elapsed.count(), 0))));
    plist_dict_set_item(dict, "hw_model", plist_new_string(in.hardwareModel.c_str()));
    const auto since = std::chrono::duration_cast<std::chrono::microseconds>(in.wallTime.time_since_epoch()).count();
    // libplist counts dates from 2001, not 1970. A wall time of 978307201.25 s becomes 1 second
    // and 250000 microseconds.
    const std::int64_t seconds = since / 1'000'000 - kAppleEpochOffset;
    plist_dict_set_item(
        dict, "timestamp",
        plist_new_date(static_cast<std::int32_t>(seconds), static_cast<std::int32_t>(since % 1'000'000)));

    if (options.cpuPower) {
        plist_dict_set_item(dict, "processor", processorDictionary(in));
    }
    if (options.thermal) {
        plist_dict_set_item(dict, "thermal_pressure",
                            plist_new_string(platform::thermalPressureText(in.activity->thermalPressure)));
    }
    // The same switch also decides whether the processor section above carries the GPU's energy
    // and power.
    if (options.gpuPower) {
        plist_dict_set_item(dict, "gpu", gpuDictionary(in));
    }
    return root;
}

}  // namespace powermetrics
