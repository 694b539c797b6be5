#pragma once

// The one activity-record builder of the tests: a full record, as a running
// application writes it to its activity board, stamped by a writer.

#include <chrono>
#include <cstdint>

#include "virtualsoc/ActivityBoard.h"

// Moderate thermal pressure, GPU 75 % busy at 1398 MHz, Neural Engine 50 %
// busy, CPU 12.5 W, GPU 9.25 W, Neural Engine 1.3 W, system 27.05 W, package
// 81.25 °C, three clusters (E 2064 MHz, P0 3228 MHz, P1 3000 MHz) over eight
// cores at 1000 MHz + 250 MHz per core index.
inline platform::ActivityRecord activityRecord(std::chrono::nanoseconds stamp, std::uint32_t writerUid)
{
    platform::ActivityRecord record;
    record.timestamp = stamp;
    record.writerUid = writerUid;
    record.thermalPressure = platform::ThermalPressure::moderate;
    record.gpuBusy = 0.75;
    record.neuralEngineBusy = 0.5;
    record.gpuFrequencyMHz = 1398;
    record.cpuPowerW = 12.5;
    record.gpuPowerW = 9.25;
    record.neuralEnginePowerW = 1.3;
    record.systemPowerW = 27.05;
    record.packageTemperatureC = 81.25;
    record.clusters = {
        {"E-Cluster", true, 0, 2, 2064}, {"P0-Cluster", false, 2, 3, 3228}, {"P1-Cluster", false, 5, 3, 3000}};
    for (std::uint32_t i = 0; i < 8; ++i) {
        record.cores.push_back({i, 1000.0 + 250.0 * i});
    }
    return record;
}
