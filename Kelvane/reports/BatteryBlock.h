#pragma once

// The Energy chart's legend (the whole system's power and the battery's course
// over the test) and the footer's description of the tested machine.

#include <QString>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "model/ReportData.h"
#include "common/MacModelEntry.h"

struct BatteryFigures {
    double start = 0;           // first battery level, %; 0 without levels
    double end = 0;             // last battery level, %; 0 without levels
    double drain = 0;           // start − end (negative when the level rose)
    double drainPerMinute = 0;  // drain over the displayed minutes; 0 without minutes
    // 100 / drain per minute, truncated, while the battery drained; absent
    // otherwise or when the quotient does not fit a 64-bit integer.
    std::optional<std::int64_t> fullLoadMinutes;
};

// A label and its value, as the Energy legend shows them.
using LabeledValue = std::pair<QString, QString>;

namespace BatteryBlock {

BatteryFigures figures(const ReportData& report);

// "Start", "Drain", "Drain/minute", ("Full-load battery life"), "End" with
// their texts ("%.1f %", "%.1f %", "%.2f %", "h:mm", "%.1f %").
std::vector<LabeledValue> batteryValues(const BatteryFigures& figures);

// The present system power readings, in sample order.
std::vector<double> systemPowerValues(const ReportData& report);
// "max", "avg", "min" of the values as "%.1f W"; empty for no values.
std::vector<LabeledValue> systemPowerStats(const std::vector<double>& values);

// The machine: catalogue name (else the model identifier), chip without
// "Apple ", "<n>GB RAM", "<n>C CPU", "<n>C GPU" or "GPU", "<n>C NE" or "NE",
// joined by " – ". The Neural Engine count comes from the profile, else the
// catalogue row.
QString specLine(const SystemProfile& profile, const std::optional<MacModelEntry>& catalogueRow);

}  // namespace BatteryBlock
