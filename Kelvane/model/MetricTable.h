#pragma once

// The one table of measured quantities: for each, the sample field it comes
// from, the label the user reads, its unit and the decimals it is shown with.
// Cards, charts, report legends, CSV headers and tooltips take their label,
// unit and reading from here; UnitFormat (common/UnitFormat.h) writes it.

#include <QString>

#include <array>
#include <cstddef>
#include <optional>

#include "model/MetricSample.h"

enum class Metric {
    cpuLoad,
    gpuLoad,
    gpuFrequency,
    cpuPower,
    gpuPower,
    nePower,
    systemPower,
    eCoreTemperature,
    pCoreTemperature,
    gpuTemperature,
    packageTemperature,
    battery,
};

struct MetricInfo {
    Metric metric;
    const char* field;    // the MetricSample member, as in "temperatures.gpuAvg"
    const char* label;    // "GPU", "P-Cores", "Package"
    const char* unit;     // "%", "GHz", "W", "°C" (UTF-8)
    int decimals;         // detailed figures: report legends, tooltips
    int compactDecimals;  // the live dashboard's figures
    std::optional<double> (*read)(const MetricSample&);

    QString labelText() const { return QString::fromUtf8(label); }
    QString unitText() const { return QString::fromUtf8(unit); }
    // The sample's reading; nothing when it is absent or not finite, so a
    // non-finite number never reaches a chart, a scale or a figure.
    std::optional<double> value(const MetricSample& sample) const;
};

inline constexpr std::size_t kMetricCount = 12;

// Every metric, in the order of the enumeration.
const std::array<MetricInfo, kMetricCount>& metricTable();
const MetricInfo& metricInfo(Metric metric);
