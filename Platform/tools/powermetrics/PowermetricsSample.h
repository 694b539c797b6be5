#pragma once

// One sample of the powermetrics stand-in, as a property list shaped like the
// real tool's: "is_delta", "elapsed_ns", "hw_model", "timestamp"; with the
// cpu_power sampler a "processor" dictionary ("clusters", each with "name",
// "freq_hz" in Hz, "idle_ratio", "down_ratio" and "cpus", each with "cpu",
// "freq_hz", "idle_ratio", "down_ratio"; "cpu_energy", "cpu_power",
// "ane_energy", "ane_power", "combined_power", and with the gpu_power sampler
// also "gpu_energy", "gpu_power"; powers in mW, energies in mJ); with the
// thermal sampler "thermal_pressure"; with the gpu_power sampler a "gpu"
// dictionary ("freq_hz" in MHz, "idle_ratio", "gpu_energy").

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
    // Idle share of each host processor over the interval, by processor
    // number; a processor missing here was offline (down, frequency 0).
    std::map<int, double> idleRatios;
    double downShareOfIdle = 1.0;
};

base::plist::Node buildSample(const SampleInputs& inputs);

}  // namespace powermetrics
