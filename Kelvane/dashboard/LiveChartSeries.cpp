/*
 * Turns the live samples, held oldest first, into plain values that a card can draw and compare.
 * Each builder cuts its window with lastSamples, places readings by slot, drops the weak ones at a
 * floor, then derives the vertical scale and takes texts and cells from the newest sample. Nothing
 * is kept between calls, so equal input gives an equal chart, which lets a card skip a replot.
 */
#include "dashboard/LiveChartSeries.h"

#include <algorithm>
#include <cmath>

#include "common/NumberFormat.h"
#include "common/UnitFormat.h"

namespace LiveChartSeries {

namespace {

constexpr double kTemperatureFloor = 10;  // °C; readings at or below draw nothing
// Twenty groups cover 0 to 360, inside the key range of 370.
constexpr double kTemperatureGroupWidth = 18;
constexpr double kPowerSystemFloor = 0.1;  // W
constexpr double kCPUMeanFloor = 0.1;      // GHz
constexpr double kGPUPointFloor = 0.01;    // GHz
constexpr double kCoreDownRatio = 0.95;

using UnitFormat::finite;

// The slot of the sample at `index` in a window of `count`: the newest at
// `newestSlot`, one less for each older sample.
double slot(std::size_t index, std::size_t count, double newestSlot)
{
    // With 3 samples and a newest slot of 59 the slots are 57, 58 and 59, so a short history
    // leaves the left side empty. The subtraction is unsigned: index must stay below count or it
    // wraps.
    return newestSlot - double(count - 1 - index);
}

QString watts(std::optional<double> value)
{
    // The CPU power format serves the GPU, Neural Engine and fourth figures too, which keeps the
    // legend's decimals and unit alike.
    return UnitFormat::reading(finite(value), metricInfo(Metric::cpuPower).compactDecimals,
                               metricInfo(Metric::cpuPower).unitText());
}

// The arithmetic mean of the cluster frequencies of one kind, every cluster
// counted whatever its value; 0 without such a cluster.
double clusterMean(const MetricSample& sample, bool efficiency)
{
    // The 0 for a missing kind falls below kCPUMeanFloor, so no point is drawn for it.
    return metricInfo(efficiency ? Metric::eCoreFrequency : Metric::pCoreFrequency).read(sample).value_or(0);
}

std::vector<CoreCell> coreCells(const MetricSample& sample, bool efficiency)
{
    std::vector<CoreCell> cells;
    for (const CPUClusterSample& cluster : sample.cpuClusters) {
        if (cluster.isEfficiency != efficiency) {
            continue;
        }
        for (const CPUCoreSample& core : cluster.cores) {
            // The test is strict: a core at exactly 0.95 still shows its frequency.
            const bool down = core.downRatio > kCoreDownRatio;
            cells.push_back({down ? UnitFormat::missing() : UnitFormat::number(core.frequencyGHz, 2), down});
        }
    }
    return cells;
}

// The upper end of a frequency scale: `base` unless the largest value is
// above `threshold`, then 1.1 times that value.
double frequencyUpper(std::optional<double> largest, double threshold, double base)
{
    // Both callers pass a base of 1.1 times the threshold, so the scale grows without a jump: with
    // 4.0 and 4.4, a largest value of 4.0 gives 4.4 and 4.5 gives 4.95.
    return largest && *largest > threshold ? 1.1 * *largest : base;
}

void keepLargest(std::optional<double>& largest, double value)
{
    // A NaN kept first would stay, since no comparison with it is true, and an infinity would ruin
    // the scale.
    if (std::isfinite(value) && (!largest || value > *largest)) {
        largest = value;
    }
}

}  // namespace

std::span<const MetricSample> lastSamples(std::span<const MetricSample> samples, std::size_t count, std::size_t limit)
{
    // span::last requires a count no larger than the span, so the size takes part in the minimum;
    // an empty span gives an empty window.
    const std::size_t kept = std::min({samples.size(), count, limit});
    return samples.last(kept);
}

TemperatureChart temperatureChart(std::span<const MetricSample> samples)
{
    TemperatureChart chart;
    const auto bars = lastSamples(samples, kTemperatureBarWindow);
    for (std::size_t index = 0; index < bars.size(); ++index) {
        // The newest group starts at 19 * 18 = 342. The slot comes from the sample's index, so a
        // skipped reading leaves a gap instead of shifting its neighbours.
        const double group = slot(index, bars.size(), double(kTemperatureBarWindow - 1)) * kTemperatureGroupWidth;
        for (std::size_t series = 0; series < kTemperatureSeries.size(); ++series) {
            const auto reading = metricInfo(kTemperatureSeries[series].metric).value(bars[index]);
            if (reading && *reading > kTemperatureFloor) {
                chart.bars[series].push_back({group + kTemperatureSeries[series].offset, 0, *reading});
            }
        }
    }

    std::optional<double> largest;
    // The scale looks back further than the bars, so a peak holds it for up to 40 samples after
    // its bar has gone.
    for (const MetricSample& sample : lastSamples(samples, kTemperatureScaleWindow)) {
        for (const TemperatureSeries& series : kTemperatureSeries) {
            const auto reading = metricInfo(series.metric).value(sample);
            if (reading && *reading > kTemperatureFloor) {
                keepLargest(largest, *reading);
            }
        }
    }
    // 83.2 gives 90, while exactly 90 stays 90 and its bar touches the top.
    chart.valueUpper = largest ? 10 * std::ceil(*largest / 10) : 120;

    const MetricSample* latest = samples.empty() ? nullptr : &samples.back();
    for (std::size_t series = 0; series < kTemperatureSeries.size(); ++series) {
        const MetricInfo& info = metricInfo(kTemperatureSeries[series].metric);
        chart.legend[series] =
            UnitFormat::reading(latest ? info.value(*latest) : std::nullopt, info.compactDecimals, info.unitText());
    }
    return chart;
}

PowerChart powerChart(std::span<const MetricSample> samples, std::optional<double> liveSystemDelta)
{
    PowerChart chart;
    const auto window = lastSamples(samples, kChartWindow);
    double largestTotal = 0;
    double largestSystem = 0;
    bool anyBar = false;
    for (std::size_t index = 0; index < window.size(); ++index) {
        const MetricSample& sample = window[index];
        const double cpu = finite(sample.cpuPowerWatts).value_or(0);
        const double gpu = finite(sample.gpuPowerWatts).value_or(0);
        // A sample with only Neural Engine or system power draws no bar and leaves the scale
        // alone, but its slot stays empty.
        if (!(cpu > 0) && !(gpu > 0)) {
            continue;
        }
        const double ne = finite(sample.nePowerWatts).value_or(0);
        const double x = slot(index, window.size(), double(kChartWindow - 1));
        const double total = cpu + gpu + ne;
        largestTotal = anyBar ? std::max(largestTotal, total) : total;
        anyBar = true;
        if (const auto system = finite(sample.systemPowerWatts)) {
            largestSystem = std::max(largestSystem, *system);
            if (*system > kPowerSystemFloor) {
                chart.system.push_back({x, 0, *system});
            }
        }
        chart.cpu.push_back({x, 0, cpu});
        // Segments carry absolute ends: CPU 4, GPU 3 and a busy Neural Engine at 1 give 0 to 4, 4
        // to 7 and 7 to 8.
        chart.gpu.push_back({x, cpu, cpu + gpu});
        if (isNeuralEngineBusy(ne)) {
            chart.neuralEngine.push_back({x, cpu + gpu, total});
        }
    }
    const double largest = std::max(anyBar ? largestTotal : 10.0, largestSystem);
    // Adds 5 W of headroom, then rounds up to a multiple of 5: 12 W gives 20 and 3 W gives 10.
    // Without bars the assumed 10 W gives 15, the struct's default.
    const double upper = 5 * std::ceil((largest + 5) / 5);
    chart.valueUpper = upper <= 10 ? 10 : upper;

    const MetricSample* latest = samples.empty() ? nullptr : &samples.back();
    chart.cpuText = watts(latest ? latest->cpuPowerWatts : std::nullopt);
    chart.gpuText = watts(latest ? latest->gpuPowerWatts : std::nullopt);
    chart.neText = watts(latest ? latest->nePowerWatts : std::nullopt);
    const auto system = latest ? finite(latest->systemPowerWatts) : std::nullopt;
    // The label depends on the system reading alone, with the same floor as systemOrPackagePower;
    // under "System:" the figure can still be the components plus the delta.
    chart.fourthLabel = metricInfo(system && *system > kPowerSystemFloor ? Metric::systemPower : Metric::packagePower)
                            .shortLabelText() +
                        QLatin1Char(':');
    chart.fourthText = watts(systemOrPackagePower(latest, liveSystemDelta));
    return chart;
}

std::optional<double> systemOrPackagePower(const MetricSample* latest, std::optional<double> liveSystemDelta)
{
    const auto cpu = latest ? finite(latest->cpuPowerWatts) : std::nullopt;
    const double components = cpu.value_or(0) + (latest ? finite(latest->gpuPowerWatts).value_or(0) : 0) +
                              (latest ? finite(latest->nePowerWatts).value_or(0) : 0);
    const bool noCPU = !cpu;
    const double delta = finite(liveSystemDelta).value_or(0);
    const auto system = latest ? finite(latest->systemPowerWatts) : std::nullopt;
    if (system && *system > kPowerSystemFloor) {
        // A system reading below the sum of its parts is not shown: 14 W against components of 15
        // W and a delta of 3 W gives 18 W, while 20 W stays 20 W. Without a CPU reading the sum is
        // incomplete, so the system value stands.
        return components <= *system || noCPU ? *system : components + delta;
    }
    // A missing CPU reading gives no figure, since GPU and Neural Engine alone would understate
    // the package; a reading of 0 W still counts as present.
    if (noCPU) {
        return std::nullopt;
    }
    return components + delta;
}

CpuFrequencyChart cpuFrequencyChart(std::span<const MetricSample> samples)
{
    CpuFrequencyChart chart;
    const auto window = lastSamples(samples, kChartWindow);
    for (std::size_t index = 0; index < window.size(); ++index) {
        const double x = slot(index, window.size(), kFrequencyKeyUpper);
        const double performance = clusterMean(window[index], false);
        const double efficiency = clusterMean(window[index], true);
        if (performance > kCPUMeanFloor) {
            chart.performance.push_back({x, performance});
        }
        if (efficiency > kCPUMeanFloor) {
            chart.efficiency.push_back({x, efficiency});
        }
    }

    std::optional<double> largest;
    // The scale takes single clusters over up to 300 samples, the curves means over 60, so the top
    // can lie well above the visible lines and stay there after a peak has scrolled out.
    for (const MetricSample& sample : lastSamples(samples, kChartSamplesLimit)) {
        for (const CPUClusterSample& cluster : sample.cpuClusters) {
            keepLargest(largest, cluster.frequencyGHz);
        }
    }
    chart.valueUpper = frequencyUpper(largest, 4.0, 4.4);

    // The empty test must come first, as back() on an empty span is undefined.
    if (!samples.empty() && !samples.back().cpuClusters.empty()) {
        chart.efficiencyCores = coreCells(samples.back(), true);
        chart.performanceCores = coreCells(samples.back(), false);
    }
    return chart;
}

GpuFrequencyChart gpuFrequencyChart(std::span<const MetricSample> samples, std::optional<int> gpuCoreCount,
                                    std::optional<int> gpuClusterCount)
{
    GpuFrequencyChart chart;
    const auto window = lastSamples(samples, kChartWindow);
    std::optional<double> largest;
    for (std::size_t index = 0; index < window.size(); ++index) {
        const auto frequency = finite(window[index].gpuFrequencyGHz);
        if (!frequency) {
            continue;
        }
        keepLargest(largest, *frequency);
        if (*frequency > kGPUPointFloor) {
            chart.points.push_back({slot(index, window.size(), kFrequencyKeyUpper), *frequency});
        }
    }
    chart.valueUpper = frequencyUpper(largest, 2.0, 2.2);

    // Set even without samples; showsClusters tells whether the cells and caption apply.
    chart.clusterCells = gpuClusterCellCount(gpuClusterCount);
    if (!samples.empty()) {
        chart.showsClusters = true;
        chart.caption = gpuTopologyCaption(gpuCoreCount, gpuClusterCount);
        const double frequency = finite(samples.back().gpuFrequencyGHz).value_or(0);
        // The same floor decides the points, so an inactive cell goes with a newest sample that
        // draws none.
        chart.cellActive = frequency > kGPUPointFloor;
        chart.cellValue = chart.cellActive ? UnitFormat::number(frequency, 2) : UnitFormat::missing();
    }
    return chart;
}

int gpuClusterCellCount(std::optional<int> clusters)
{
    // Unknown, zero and negative counts all become one cell.
    return clusters && *clusters >= 2 ? *clusters : 1;
}

QString gpuTopologyCaption(std::optional<int> cores, std::optional<int> clusters)
{
    const int clusterCount = gpuClusterCellCount(clusters);
    const int coreCount = cores.value_or(0);
    QString clusterText = NumberFormat::integer(clusterCount) + QStringLiteral(" CLUSTER");
    // The plural follows the corrected count, so an unknown cluster count reads "1 CLUSTER".
    if (clusterCount != 1) {
        clusterText += QLatin1Char('S');
    }
    if (coreCount < 1) {
        return clusterText;
    }
    return NumberFormat::integer(coreCount) + QStringLiteral(" CORES IN ") + clusterText;
}

}  // namespace LiveChartSeries
