#pragma once

// What the dashboard's four live charts show, computed from the live samples:
// bars, points, vertical scales, legend figures, core cells and the GPU
// caption. Pure functions: samples in, values out; the chart cards only hand
// the result to the chart kit.
//
// Every chart first takes the last `kChartSamplesLimit` samples and then the
// last N of those (all of them when fewer are held); the newest sample takes
// the right-most slot. A reading that is not finite counts as absent: it
// draws nothing and never moves a scale.

#include <QString>

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "model/MetricSample.h"
#include "model/MetricTable.h"
#include "ui/charts/ChartData.h"

namespace LiveChartSeries {

inline constexpr std::size_t kChartSamplesLimit = 300;
inline constexpr std::size_t kTemperatureBarWindow = 20;
inline constexpr std::size_t kTemperatureScaleWindow = 60;
inline constexpr std::size_t kChartWindow = 60;

// The last `count` of the last `limit` samples.
std::span<const MetricSample> lastSamples(std::span<const MetricSample> samples, std::size_t count,
                                          std::size_t limit = kChartSamplesLimit);

// --- Temperatures --------------------------------------------------------

// The horizontal scale of the temperature chart: 20 groups of 18 with four
// bars each.
inline constexpr double kTemperatureKeyUpper = 370;
inline constexpr double kTemperatureBarWidth = 5;

// The four series in drawing order, each with its offset in a sample's group.
struct TemperatureSeries {
    Metric metric;
    double offset;
};
inline constexpr std::array<TemperatureSeries, 4> kTemperatureSeries = {{
    {Metric::eCoreTemperature, 0},
    {Metric::pCoreTemperature, 4},
    {Metric::gpuTemperature, 8},
    {Metric::packageTemperature, 12},
}};

struct TemperatureChart {
    // Per series of kTemperatureSeries: the bars of the last 20 samples,
    // oldest first; only readings above 10 °C.
    std::array<std::vector<charts::Segment>, 4> bars;
    // The scale runs from 0 to here: the largest reading above 10 °C of the
    // last 60 samples rounded up to a multiple of 10; 120 without one.
    double valueUpper = 120;
    // The latest sample's readings, "%.0f °C", whatever their size; "—"
    // without a latest sample or reading.
    std::array<QString, 4> legend;

    friend bool operator==(const TemperatureChart&, const TemperatureChart&) = default;
};

TemperatureChart temperatureChart(std::span<const MetricSample> samples);

// --- Power ------------------------------------------------------------------

inline constexpr double kPowerKeyUpper = 62;
inline constexpr double kPowerBarWidth = 6;

struct PowerChart {
    // One bar per sample of the last 60 with CPU or GPU power above 0, at
    // slot 59 - age: the gray system bar (when above 0.1 W) behind the CPU,
    // GPU and Neural Engine (while busy, isNeuralEngineBusy) segments stacked
    // from 0.
    std::vector<charts::Segment> system;
    std::vector<charts::Segment> cpu;
    std::vector<charts::Segment> gpu;
    std::vector<charts::Segment> neuralEngine;
    double valueUpper = 15;
    // Legend figures of the latest sample, "%.1f W" or "—".
    QString cpuText;
    QString gpuText;
    QString neText;
    // "System:" when the latest sample has a system power above 0.1 W,
    // else "Package:"; its figure is systemOrPackagePower().
    QString fourthLabel;
    QString fourthText;

    friend bool operator==(const PowerChart&, const PowerChart&) = default;
};

PowerChart powerChart(std::span<const MetricSample> samples, std::optional<double> liveSystemDelta);

// The power legend's fourth figure from the latest sample (null without one)
// and the measured excess of the system over its three components.
std::optional<double> systemOrPackagePower(const MetricSample* latest, std::optional<double> liveSystemDelta);

// --- Frequencies -------------------------------------------------------------

inline constexpr double kFrequencyKeyUpper = 59;

struct CoreCell {
    QString value;  // "%.2f" for a running core, "—" for a down one
    bool down = false;

    friend bool operator==(const CoreCell&, const CoreCell&) = default;
};

struct CpuFrequencyChart {
    // Per sample of the last 60, at slot 59 - age: the mean of the
    // performance and of the efficiency clusters' frequencies, each only
    // when above 0.1 GHz.
    std::vector<charts::Point> performance;
    std::vector<charts::Point> efficiency;
    // 4.4, or 1.1 times the largest single cluster frequency of the last 300
    // samples when that is above 4.0.
    double valueUpper = 4.4;
    // The latest sample's cores, efficiency and performance, in cluster
    // order; both empty while there is no latest sample with clusters.
    std::vector<CoreCell> efficiencyCores;
    std::vector<CoreCell> performanceCores;

    friend bool operator==(const CpuFrequencyChart&, const CpuFrequencyChart&) = default;
};

CpuFrequencyChart cpuFrequencyChart(std::span<const MetricSample> samples);

struct GpuFrequencyChart {
    // Per sample of the last 60 with a GPU frequency above 0.01 GHz.
    std::vector<charts::Point> points;
    // 2.2, or 1.1 times the largest GPU frequency of the last 60 samples when
    // that is above 2.0.
    double valueUpper = 2.2;
    // Caption and cells only while a latest sample exists.
    bool showsClusters = false;
    QString caption;
    int clusterCells = 1;
    QString cellValue;  // the latest GPU frequency as "%.2f", "—" at 0.01 or below
    bool cellActive = false;

    friend bool operator==(const GpuFrequencyChart&, const GpuFrequencyChart&) = default;
};

GpuFrequencyChart gpuFrequencyChart(std::span<const MetricSample> samples, std::optional<int> gpuCoreCount,
                                    std::optional<int> gpuClusterCount);

// "40 CORES IN 2 CLUSTERS", "10 CORES IN 1 CLUSTER", "1 CLUSTER" (no core
// count known).
QString gpuTopologyCaption(std::optional<int> cores, std::optional<int> clusters);

// The number of GPU cluster cells: the cluster count when known and at
// least 2, else 1.
int gpuClusterCellCount(std::optional<int> clusters);

}  // namespace LiveChartSeries
