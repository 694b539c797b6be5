#pragma once

// Readings decoded from powermetrics samples. A field is absent when no
// reading of its kind was found.

#include <optional>
#include <string>

#include "Telemox/TelemoxExport.h"

namespace telemox {

struct TELEMOX_EXPORT PrivilegedTelemetrySnapshot {
    std::optional<double> averageCPUFrequencyGHz;
    std::optional<double> averageGPUFrequencyGHz;
    std::optional<double> averageCPUTemperatureC;
    std::optional<double> averageGPUTemperatureC;
    // Mean of the SoC temperature readings, else of all temperature readings.
    std::optional<double> socTemperatureC;
    std::optional<double> cpuPowerWatts;
    std::optional<double> gpuPowerWatts;
    // The tool's thermal-pressure text, as found.
    std::optional<std::string> thermalPressure;
};

}  // namespace telemox
