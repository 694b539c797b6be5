#pragma once

// One sample of the powermetrics stand-in, as a property list shaped like the
// real tool's: "is_delta", "elapsed_ns", "hw_model", "timestamp"; with the
// cpu_power sampler a "processor" dictionary ("clusters", each with "name",
// "freq_hz" in Hz, "idle_ratio", "down_ratio", "dvfm_states" and "cpus", each
// with "cpu", "freq_hz", "idle_ratio", "down_ratio", "dvfm_states";
// "cpu_energy", "cpu_power", "ane_energy", "ane_power", "combined_power", and
// with the gpu_power sampler also "gpu_energy", "gpu_power"; powers in mW,
// energies in mJ); with the thermal sampler "thermal_pressure"; with the
// gpu_power sampler a "gpu" dictionary ("freq_hz" in MHz, "idle_ratio",
// "dvfm_states", "gpu_energy").
//
// As on real machines: a core that is on reports a down ratio of 0, however
// idle; only the cores of a sleeping cluster (its busiest core busy no more
// than the descriptor's sleep load) are powered down, for that share of their
// idle time, and such a cluster reports the lowest step of its ladder. A
// frequency-state table ("dvfm_states": "freq" in MHz, "used_ns",
// "used_ratio") lists every step of the clock's ladder with the share of the
// interval spent there: the whole interval for a cluster, the active share for
// a core or the GPU.

#include <chrono>
#include <map>
#include <string>

#include "virtualsoc/ActivityBoard.h"
#include "Base/Plist.h"
#include "PowermetricsOptions.h"

namespace powermetrics {

struct SampleInputs {
    const Options* options = nullptr;
    std::string hardwareModel;
    std::chrono::nanoseconds elapsed{0};
    std::chrono::system_clock::time_point wallTime;
    // The machine's state: from the activity board or the tool's own model.
    const platform::ActivityRecord* activity = nullptr;
    // The machine's constants: frequency ladders, sleep load, down share.
    const platform::VirtualSocDescriptor* descriptor = nullptr;
    // Idle share of each host processor over the interval, by processor
    // number; a processor missing here was offline (down, frequency 0).
    std::map<int, double> idleRatios;
};

base::plist::Node buildSample(const SampleInputs& inputs);

}  // namespace powermetrics
