#pragma once

// The one table of measured quantities: for each, how it is read from a
// sample, the names the user reads, its unit, the decimals it is shown with
// and its colour. Cards, the menu-bar panel, the raw telemetry, the live charts,
// the report's legends and units and the CSV header take their names, unit,
// decimals, colour and reading from here; UnitFormat (common/UnitFormat.h)
// writes the figure. The stored-test format and the score payload are fixed
// formats with keys of their own, not views of this table.

#include <QString>

#include <array>
#include <cstddef>
#include <optional>

#include "model/ColorRole.h"
#include "model/MetricSample.h"

enum class Metric {
    cpuLoad,
    gpuLoad,
    neLoad,
    cpuFrequency,
    // The table reads the E-core (P-core) frequency as the mean of the
    // sample's clusters' own frequencies of that kind, every cluster counted
    // whatever its value: the live CPU frequency chart plots this reading
    // (when above 0.1 GHz). The report shows other figures under these
    // names, colours and unit, and does not read them here: its frequency
    // chart plots per sample the mean of the single cores' frequencies above
    // 0.1 GHz of that kind (a sleeping core left out; eCoreFrequency() and
    // pCoreFrequency() of history/StabilityScore.h, which the stability
    // score takes as well), and its legend's minimum, average and maximum
    // are over every single core reading above 0.1 GHz of the whole test.
    eCoreFrequency,
    pCoreFrequency,
    gpuFrequency,
    cpuPower,
    gpuPower,
    nePower,
    packagePower,
    systemPower,
    eCoreTemperature,
    pCoreTemperature,
    gpuTemperature,
    packageTemperature,
    battery,
};

struct MetricInfo {
    Metric metric;
    const char* label;       // named alone: "CPU Power", "E-Core Temp" (menu-bar panel, CSV header)
    const char* shortLabel;  // named in a chart of its kind: "CPU", "E-Cores", "Package" (legends)
    const char* unit;        // "%", "GHz", "W", "°C" (UTF-8)
    const char* plainUnit;   // the unit in 7-bit text (the raw telemetry): "C" for "°C"
    int decimals;            // detailed figures: report legends, tooltips
    int compactDecimals;     // the live dashboard's and the menu-bar panel's figures
    ColorRole color;
    // The reading from the sample as it is; value() drops a non-finite one.
    std::optional<double> (*read)(const MetricSample&);

    QString labelText() const { return QString::fromUtf8(label); }
    QString shortLabelText() const { return QString::fromUtf8(shortLabel); }
    QString unitText() const { return QString::fromUtf8(unit); }
    QString plainUnitText() const { return QString::fromUtf8(plainUnit); }
    // The sample's reading; nothing when it is absent or not finite, so a
    // non-finite number never reaches a chart, a scale or a figure.
    std::optional<double> value(const MetricSample& sample) const;
};

inline constexpr std::size_t kMetricCount = 17;

// Every metric, in the order of the enumeration.
const std::array<MetricInfo, kMetricCount>& metricTable();
const MetricInfo& metricInfo(Metric metric);

// Whether the Neural Engine counts as busy at this power: strictly above
// 0.01 W. An absent or not-a-number power is not busy. The one rule behind
// the Neural Engine's load (100 % busy, else 0 %) wherever it is shown or
// counted: the table's NE load, the cards, the menu-bar panel, the live
// power chart's segment, the report's load line, the CSV, the stability
// score and the full-load check of a test.
bool isNeuralEngineBusy(std::optional<double> nePowerWatts);
