/*
 * Turns a report's samples into the lines, bands and axes of the selected chart. content() sends
 * the samples to one of six mark builders, drops the series left empty, and then fits the axes.
 * The builders decide which readings are worth a point, while addPoint() and addBand() keep
 * non-finite numbers out. The marks must stand before the value axis is made, because the
 * automatic axis is measured from what is plotted.
 */
#include "reports/ReportSeries.h"

#include <algorithm>
#include <cmath>

#include "history/StabilityScore.h"
#include "model/MetricTable.h"
#include "reports/ElapsedAxis.h"

namespace ReportSeries {
namespace {

// Dash patterns handed to line(); the empty one stands for an unbroken line.
const std::vector<double> solid;
const std::vector<double> dashed{6, 3};
const std::vector<double> packageDots{2, 2};
const std::vector<double> neuralDots{2, 4};

// A line in the metric's colour.
ChartLine line(const char* series, Metric metric, double width, const std::vector<double>& dash)
{
    return ChartLine{
        .series = QString::fromLatin1(series), .color = metricInfo(metric).color, .width = width, .dash = dash};
}

// Both coordinates are added or neither, so xs and ys keep the same length and an index means the
// same point in both.
void addPoint(ChartLine& target, double x, double y)
{
    if (std::isfinite(x) && std::isfinite(y)) {
        target.xs.push_back(x);
        target.ys.push_back(y);
    }
}

// One bad number drops the whole slice, which keeps the three lists in step.
void addBand(ChartBand& target, double x, double lower, double upper)
{
    if (std::isfinite(x) && std::isfinite(lower) && std::isfinite(upper)) {
        target.xs.push_back(x);
        target.lower.push_back(lower);
        target.upper.push_back(upper);
    }
}

// Runs after the builders, which always create their series, so that a metric without usable
// readings leaves no trace in the chart.
void dropEmpty(ReportChartContent& content)
{
    std::erase_if(content.lines, [](const ChartLine& line) { return line.xs.empty(); });
    std::erase_if(content.bands, [](const ChartBand& band) { return band.xs.empty(); });
}

// For bands the upper edge counts, which in a stack already includes the bands below. Without
// marks the result is 0, and automaticValueAxis() then uses its default range.
double largestPlotted(const ReportChartContent& content)
{
    double largest = 0;
    for (const ChartLine& line : content.lines) {
        for (double y : line.ys) {
            largest = std::max(largest, y);
        }
    }
    for (const ChartBand& band : content.bands) {
        for (double y : band.upper) {
            largest = std::max(largest, y);
        }
    }
    return largest;
}

// Ticks 0, step, ..., intervals × step over the domain 0...upper.
ChartAxis fixedAxis(double upper, double step, int intervals)
{
    ChartAxis axis{.domain = {0, upper}};
    for (int index = 0; index <= intervals; ++index) {
        // Multiplying, rather than adding the step again and again, keeps rounding errors from
        // building up along the axis.
        axis.ticks.push_back(index * step);
    }
    return axis;
}

void frequencyMarks(ReportChartContent& content, const std::vector<MetricSample>& samples)
{
    ChartLine e = line("E", Metric::eCoreFrequency, 3, solid);
    ChartLine p = line("P", Metric::pCoreFrequency, 2, solid);
    ChartLine g = line("G", Metric::gpuFrequency, 2, dashed);
    for (const MetricSample& sample : samples) {
        const double eValue = clusterMean(sample, true);
        const double pValue = clusterMean(sample, false);
        // clusterMean() gives 0 for an absent reading, so this one test drops missing and
        // near-zero values alike. The line then has no point for that sample instead of falling to
        // 0.
        if (eValue > 0.1) {
            addPoint(e, sample.elapsedSeconds, eValue);
        }
        if (pValue > 0.1) {
            addPoint(p, sample.elapsedSeconds, pValue);
        }
        if (sample.gpuFrequencyGHz && *sample.gpuFrequencyGHz > 0.01) {
            addPoint(g, sample.elapsedSeconds, *sample.gpuFrequencyGHz);
        }
    }
    content.lines = {std::move(e), std::move(p), std::move(g)};
}

void temperatureMarks(ReportChartContent& content, const std::vector<MetricSample>& samples)
{
    ChartLine e = line("E", Metric::eCoreTemperature, 3, solid);
    ChartLine p = line("P", Metric::pCoreTemperature, 2, solid);
    ChartLine g = line("G", Metric::gpuTemperature, 2, dashed);
    ChartLine k = line("K", Metric::packageTemperature, 1.5, packageDots);
    const auto add = [](ChartLine& target, double x, const std::optional<double>& reading) {
        // Readings of 10 or less, like absent ones, give no point, so they cannot pull the line
        // down.
        if (reading && *reading > 10) {
            addPoint(target, x, *reading);
        }
    };
    for (const MetricSample& sample : samples) {
        add(e, sample.elapsedSeconds, sample.temperatures.eCoreAvg);
        add(p, sample.elapsedSeconds, sample.temperatures.pCoreAvg);
        add(g, sample.elapsedSeconds, sample.temperatures.gpuAvg);
        add(k, sample.elapsedSeconds, sample.temperatures.packageTemp);
    }
    content.lines = {std::move(e), std::move(p), std::move(g), std::move(k)};
}

void powerMarks(ReportChartContent& content, const std::vector<MetricSample>& samples)
{
    ChartBand system{.series = QStringLiteral("SYS"), .color = metricInfo(Metric::systemPower).color, .opacity = 0.2};
    ChartBand cpuBand{.series = QStringLiteral("CPU"), .color = metricInfo(Metric::cpuPower).color, .opacity = 0.7};
    ChartBand gpuBand{.series = QStringLiteral("GPU"), .color = metricInfo(Metric::gpuPower).color, .opacity = 0.7};
    ChartBand neBand{.series = QStringLiteral("NE"), .color = metricInfo(Metric::nePower).color, .opacity = 0.7};
    // CPU, GPU and Neural Engine are stacked, each band starting where the one before ends: 8, 5
    // and 2 watts fill 0 to 8, 8 to 13 and 13 to 15. An absent reading counts as 0, so the bands
    // above it keep their place. System power is not part of the stack and starts from 0.
    for (const MetricSample& sample : samples) {
        const double x = sample.elapsedSeconds;
        const double cpu = sample.cpuPowerWatts.value_or(0);
        const double gpu = sample.gpuPowerWatts.value_or(0);
        const double ne = sample.nePowerWatts.value_or(0);
        if (sample.systemPowerWatts && *sample.systemPowerWatts > 0.1) {
            addBand(system, x, 0, *sample.systemPowerWatts);
        }
        addBand(cpuBand, x, 0, cpu);
        addBand(gpuBand, x, cpu, cpu + gpu);
        // A reading this small adds no slice, and a test without any larger one loses the whole
        // band in dropEmpty().
        if (ne > 0.001) {
            addBand(neBand, x, cpu + gpu, cpu + gpu + ne);
        }
    }
    content.bands = {std::move(system), std::move(cpuBand), std::move(gpuBand), std::move(neBand)};
}

void loadMarks(ReportChartContent& content, const std::vector<MetricSample>& samples)
{
    std::vector<double> gpuLoads;
    gpuLoads.reserve(samples.size());
    for (const MetricSample& sample : samples) {
        gpuLoads.push_back(sample.gpuUsagePercent);
    }
    // The repair needs the neighbours of each value, so it runs over the whole list first. It
    // returns as many values as it was given, which lets the loop below use one index for both
    // lists.
    const std::vector<double> gpuSeries = repairGPUDropouts(gpuLoads);
    ChartLine cpu = line("CPU", Metric::cpuLoad, 2, solid);
    ChartLine gpu = line("GPU", Metric::gpuLoad, 2, dashed);
    ChartLine ne = line("NE", Metric::neLoad, 1.5, neuralDots);
    for (std::size_t index = 0; index < samples.size(); ++index) {
        const MetricSample& sample = samples[index];
        addPoint(cpu, sample.elapsedSeconds, sample.cpuUsagePercent);
        addPoint(gpu, sample.elapsedSeconds, gpuSeries[index]);
        // The Neural Engine has no percentage here: its line is either 100 or 0, judged from its
        // power.
        addPoint(ne, sample.elapsedSeconds, isNeuralEngineBusy(sample.nePowerWatts) ? 100 : 0);
    }
    content.lines = {std::move(cpu), std::move(gpu), std::move(ne)};
}

void energyMarks(ReportChartContent& content, const std::vector<MetricSample>& samples)
{
    ChartLine battery = line("", Metric::battery, 2.5, solid);
    for (const MetricSample& sample : samples) {
        if (sample.batteryPercent) {
            addPoint(battery, sample.elapsedSeconds, *sample.batteryPercent);
        }
    }
    content.lines = {std::move(battery)};
}

void thermalMarks(ReportChartContent& content, const std::vector<MetricSample>& samples)
{
    const std::vector<ThermalSegment> segments = ThermalTimeline::segments(samples);
    // Each segment becomes a line of its own because a line has a single colour. The index in the
    // series name (seg0, seg1 and so on) keeps the lines distinct.
    for (std::size_t index = 0; index < segments.size(); ++index) {
        ChartLine segment{.series = QStringLiteral("seg") + QString::number(index),
                          .color = ThermalTimeline::thermalStateColor(segments[index].state),
                          .width = 3};
        for (const ThermalPoint& point : segments[index].samples) {
            addPoint(segment, point.time, point.level);
        }
        content.lines.push_back(std::move(segment));
    }
}

}  // namespace

// A lone 0 between two loads above 50 is replaced by their mean: 80, 0, 90 becomes 80, 85, 90. Two
// zeros in a row stay, as does a 0 at either end. Tests read the input, not the output, so a
// repaired value cannot trigger another repair.
std::vector<double> repairGPUDropouts(const std::vector<double>& values)
{
    std::vector<double> output = values;
    // Written as index + 1 < size because size - 1 would wrap round to a huge number for an empty
    // list.
    for (std::size_t index = 1; index + 1 < values.size(); ++index) {
        if (values[index] == 0 && values[index - 1] > 50 && values[index + 1] > 50) {
            output[index] = (values[index - 1] + values[index + 1]) * 0.5;
        }
    }
    return output;
}

// An absent frequency becomes 0, which the caller's threshold then filters out.
double clusterMean(const MetricSample& sample, bool efficiency)
{
    return (efficiency ? eCoreFrequency(sample) : pCoreFrequency(sample)).value_or(0);
}

// Picks a step of 1, 2, 5 or 10 times a power of ten, the smallest that is at least a fifth of the
// largest value, and rounds the top up to a whole step. For 12 the fifth is 2.4, the step 5 and
// the axis 0 to 15; for 37 the fifth is 7.4, the step 10 and the axis 0 to 40.
ChartAxis automaticValueAxis(double largestValue)
{
    // Also guards the logarithm below, which has no finite result for 0.
    if (!std::isfinite(largestValue) || !(largestValue > 0)) {
        return fixedAxis(1, 0.2, 5);
    }
    const double rough = largestValue / 5;
    const double power = std::pow(10.0, std::floor(std::log10(rough)));
    // Stands when even five times the power is too small, as with the 7.4 above.
    double step = 10 * power;
    for (double factor : {1.0, 2.0, 5.0}) {
        if (factor * power >= rough) {
            step = factor * power;
            break;
        }
    }
    const double steps = std::ceil(largestValue / step);
    return fixedAxis(steps * step, step, static_cast<int>(steps));
}

ReportChartContent content(ReportChartType type, const ReportData& report)
{
    ReportChartContent result{.type = type};
    const std::vector<MetricSample>& samples = report.samples;
    switch (type) {
    case ReportChartType::frequency: frequencyMarks(result, samples); break;
    case ReportChartType::temperatures: temperatureMarks(result, samples); break;
    case ReportChartType::power: powerMarks(result, samples); break;
    case ReportChartType::energy: energyMarks(result, samples); break;
    case ReportChartType::load: loadMarks(result, samples); break;
    case ReportChartType::thermal: thermalMarks(result, samples); break;
    }
    dropEmpty(result);
    // The Thermal State chart draws the states as its own lines, so its transitions stay empty.
    if (type != ReportChartType::thermal) {
        result.transitions = ThermalTimeline::transitions(samples);
    }

    result.x.ticks = ElapsedAxis::ticks(report);
    // The domain ends on the last tick, so this relies on ElapsedAxis::ticks() returning at least
    // one.
    result.x.domain = {0, result.x.ticks.back()};
    switch (type) {
    case ReportChartType::energy: result.y = fixedAxis(100, 20, 5); break;
    // The ticks run from 0 to 100, while the domain goes on to 105, so a line at full load does
    // not lie on the top edge.
    case ReportChartType::load: result.y = fixedAxis(105, 20, 5); break;
    case ReportChartType::thermal: result.y = ChartAxis{.domain = {0, 5}, .ticks = {1, 2, 3, 4}}; break;
    // Frequency, temperatures and power come here, where the range follows the data.
    default: result.y = automaticValueAxis(largestPlotted(result)); break;
    }
    return result;
}

}  // namespace ReportSeries
