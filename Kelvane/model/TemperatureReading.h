#pragma once

#include <optional>

// Averaged SMC temperatures in °C; each reading absent when its sensors gave none.
struct TemperatureReading {
    std::optional<double> eCoreAvg;
    std::optional<double> pCoreAvg;
    std::optional<double> gpuAvg;
    std::optional<double> packageTemp;
};
