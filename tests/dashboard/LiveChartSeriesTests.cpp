/*
 * Feeds hand-made samples to the functions that turn telemetry into chart data and compares the
 * bars, points, scale limits and legend texts they return, with no widget involved. Small builders
 * fill just the readings one chart needs and leave the rest of the sample at its defaults; the two
 * key helpers then reduce a result to its horizontal positions. Sample lists run from oldest to
 * newest, so the last element is the one the legends and cells describe and the one drawn at the
 * right edge. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "dashboard/LiveChartSeries.h"
#include "QStringPrinter.h"

namespace {

using namespace LiveChartSeries;
using charts::Point;
using charts::Segment;

// A reading that is present but not finite. The charts have to treat it like an absent one, so the
// cases use it next to std::nullopt.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The arguments follow the order of the bars and legend entries: in temperatures(40, 50, 45, 55)
// the 50 is the P-core average and comes back as bars[1]. The braced assignment relies on the same
// order of the fields in the sample.
MetricSample temperatures(std::optional<double> e, std::optional<double> p, std::optional<double> gpu,
                          std::optional<double> package)
{
    MetricSample sample;
    sample.temperatures = {e, p, gpu, package};
    return sample;
}

// The system reading is absent by default, so a call with three arguments describes a machine that
// reports its components alone, which is what selects the "Package:" legend.
MetricSample power(std::optional<double> cpu, std::optional<double> gpu, std::optional<double> ne,
                   std::optional<double> system = std::nullopt)
{
    MetricSample sample;
    sample.cpuPowerWatts = cpu;
    sample.gpuPowerWatts = gpu;
    sample.nePowerWatts = ne;
    sample.systemPowerWatts = system;
    return sample;
}

// Each pair in the list is one core's frequency and its down ratio. With the list left out, the
// cluster has a mean frequency but no cores, so it can feed the lines without producing cells.
CPUClusterSample cluster(bool efficiency, double frequency, const std::vector<std::pair<double, double>>& cores = {})
{
    CPUClusterSample result;
    result.isEfficiency = efficiency;
    result.frequencyGHz = frequency;
    for (const auto& [coreFrequency, downRatio] : cores) {
        CPUCoreSample core;
        core.frequencyGHz = coreFrequency;
        core.downRatio = downRatio;
        result.cores.push_back(core);
    }
    return result;
}

MetricSample clusters(std::vector<CPUClusterSample> list)
{
    MetricSample sample;
    sample.cpuClusters = std::move(list);
    return sample;
}

MetricSample gpuFrequency(std::optional<double> frequency)
{
    MetricSample sample;
    sample.gpuFrequencyGHz = frequency;
    return sample;
}

// Keeps the order of the segments, so a comparison also catches bars that are in the wrong
// sequence. Heights are dropped and have to be checked separately.
std::vector<double> keys(const std::vector<Segment>& segments)
{
    std::vector<double> result;
    result.reserve(segments.size());
    for (const Segment& segment : segments) {
        result.push_back(segment.x);
    }
    return result;
}

std::vector<double> keys(const std::vector<Point>& points)
{
    std::vector<double> result;
    result.reserve(points.size());
    for (const Point& point : points) {
        result.push_back(point.x);
    }
    return result;
}

// --- Windows -------------------------------------------------------------

TEST(LiveChartWindows, TakeTheLastNOfTheLast300)
{
    // Each sample carries its own index as its time, so the first element of a window shows where
    // the window was cut: the last 20 of 600 begin at 580.
    std::vector<MetricSample> samples(600);
    for (std::size_t index = 0; index < samples.size(); ++index) {
        samples[index].elapsedSeconds = double(index);
    }
    EXPECT_EQ(lastSamples(samples, 20).front().elapsedSeconds, 580);
    EXPECT_EQ(lastSamples(samples, 20).size(), 20u);
    // A request for more than 300 is cut to 300, and the window still ends at the newest sample:
    // 600 - 300 = 300 is its first index.
    EXPECT_EQ(lastSamples(samples, 1000).size(), 300u);
    EXPECT_EQ(lastSamples(samples, 1000).front().elapsedSeconds, 300);
    // With fewer samples than requested the window is just what there is, without padding.
    EXPECT_EQ(lastSamples(std::span(samples).first(5), 60).size(), 5u);
    EXPECT_TRUE(lastSamples({}, 60).empty());
}

// --- Temperatures ----------------------------------------------------------

TEST(TemperatureChart, BarsStandInTheirGroupsNewestAt342)
{
    // A lone sample takes the last group, not the first. Groups are 18 apart, so the twentieth
    // starts at 19 * 18 = 342, and the four bars within it follow in steps of 4: 342, 346, 350,
    // 354.
    const std::vector<MetricSample> one = {temperatures(40, 50, 45, 55)};
    const TemperatureChart single = temperatureChart(one);
    EXPECT_EQ(keys(single.bars[0]), std::vector<double>{342});
    EXPECT_EQ(keys(single.bars[1]), std::vector<double>{346});
    EXPECT_EQ(keys(single.bars[2]), std::vector<double>{350});
    EXPECT_EQ(keys(single.bars[3]), std::vector<double>{354});
    EXPECT_EQ(single.bars[1].front(), (Segment{346, 0, 50}));

    // Five samples more than there are groups: the oldest five are dropped, and the twenty left
    // fill the groups from 0 to 342. The fourth bar of the first group stands at 0 + 3 * 4 = 12.
    const std::vector<MetricSample> many(25, temperatures(40, 50, 45, 55));
    const TemperatureChart full = temperatureChart(many);
    ASSERT_EQ(full.bars[0].size(), 20u);
    EXPECT_EQ(full.bars[0].front().x, 0);
    EXPECT_EQ(full.bars[0].back().x, 342);
    EXPECT_EQ(full.bars[3].front().x, 12);

    // A short history is aligned to the right: five samples take groups 15 to 19, so the first bar
    // is at 15 * 18 = 270.
    const std::vector<MetricSample> five(5, temperatures(40, 50, 45, 55));
    EXPECT_EQ(keys(temperatureChart(five).bars[0]), (std::vector<double>{270, 288, 306, 324, 342}));
}

TEST(TemperatureChart, MissingTenDegreeAndNonFiniteReadingsLeaveTheirPlaceEmpty)
{
    const std::vector<MetricSample> samples = {temperatures(10.0, 50, std::nullopt, kNaN)};
    const TemperatureChart chart = temperatureChart(samples);
    EXPECT_TRUE(chart.bars[0].empty());  // exactly 10 °C
    EXPECT_EQ(keys(chart.bars[1]), std::vector<double>{346});
    EXPECT_TRUE(chart.bars[2].empty());  // absent
    EXPECT_TRUE(chart.bars[3].empty());  // not a number
    // 50 is already a multiple of ten, so the scale ends exactly there and no further step is
    // added.
    EXPECT_EQ(chart.valueUpper, 50);
    // The legend shows the reading whatever its size.
    EXPECT_EQ(chart.legend[0], QString::fromUtf8("10 \u00b0C"));
    EXPECT_EQ(chart.legend[1], QString::fromUtf8("50 \u00b0C"));
    EXPECT_EQ(chart.legend[2], QString::fromUtf8("\u2014"));
    EXPECT_EQ(chart.legend[3], QString::fromUtf8("\u2014"));
}

TEST(TemperatureChart, ScaleRoundsTheLargestReadingOfTheLast60UpToTens)
{
    struct Case {
        std::vector<MetricSample> samples;
        double upper;
    };
    // With 31 samples the hot one is 30 behind the newest: outside the 20 drawn groups but inside
    // the 60 that set the scale. With 61 samples it is the one that just falls out of those 60.
    std::vector<MetricSample> hotThirtyAgo(31, temperatures(40, 50, 45, 55));
    hotThirtyAgo.front().temperatures.pCoreAvg = 95;
    std::vector<MetricSample> hotSixtyAgo(61, temperatures(40, 50, 45, 55));
    hotSixtyAgo.front().temperatures.pCoreAvg = 95;
    // Rounding goes up to the next ten, so 61.2 gives 70 while 60.0 stays 60. Readings of 10 or
    // less do not count, which leaves the third case with nothing to measure and the same 120 as
    // no samples at all. The infinite reading is skipped too; otherwise it would swallow the 30
    // beside it.
    const Case cases[] = {
        {{temperatures(61.2, 40, std::nullopt, std::nullopt)}, 70},
        {{temperatures(60.0, 40, std::nullopt, std::nullopt)}, 60},
        {{temperatures(10.0, 9, std::nullopt, std::nullopt)}, 120},
        {{}, 120},
        {{temperatures(kNaN, std::numeric_limits<double>::infinity(), 30, std::nullopt)}, 30},
        {hotThirtyAgo, 100},  // no longer a bar, still holds the scale
        {hotSixtyAgo, 60},    // 60 samples old: out of the scale's window
    };
    for (const Case& c : cases) {
        EXPECT_EQ(temperatureChart(c.samples).valueUpper, c.upper) << c.samples.size();
    }
    // The 95 that lifts the scale to 100 must not show up as a bar: the drawn P-core bars are all
    // 50 high.
    const TemperatureChart thirty = temperatureChart(hotThirtyAgo);
    for (const Segment& bar : thirty.bars[1]) {
        EXPECT_EQ(bar.high, 50);
    }
}

TEST(TemperatureChart, WithoutSamplesEveryLegendValueIsADash)
{
    const TemperatureChart chart = temperatureChart({});
    for (const auto& bars : chart.bars) {
        EXPECT_TRUE(bars.empty());
    }
    for (const QString& text : chart.legend) {
        EXPECT_EQ(text, QString::fromUtf8("\u2014"));
    }
}

// --- Power ---------------------------------------------------------------------

TEST(PowerChart, ScaleLeavesRoomAboveTheLargestTotalOrSystemFigure)
{
    struct Case {
        std::vector<MetricSample> samples;
        double upper;
    };
    // The larger of the component total and the system figure gets 5 W of room and is rounded up
    // to a multiple of 5: 12 + 5 = 17 gives 20, and 22 + 5 = 27 gives 30. A sample that draws no
    // bar is left out of the scale, so the 40 and 50 W in the fifth case give the same 15 as an
    // empty list.
    const Case cases[] = {
        {{}, 15},
        {{power(8, 3, 1)}, 20},               // total 12
        {{power(5, 2.3, std::nullopt)}, 15},  // total 7.3
        {{power(8, 3, 1, 22)}, 30},           // system 22 above the total
        {{power(0, 0, 40, 50)}, 15},          // no bar: nothing counts
        {{power(1, 0, std::nullopt)}, 10},    // raised to 10
        {{power(kNaN, 2, kNaN, kNaN)}, 10},   // non-finite parts count as absent
    };
    for (const Case& c : cases) {
        EXPECT_EQ(powerChart(c.samples, std::nullopt).valueUpper, c.upper);
    }
}

TEST(PowerChart, BarsStackCPUGPUAndNeuralEngineInFrontOfTheSystemBar)
{
    // The five samples take places 55 to 59, and one that draws nothing still uses up its place.
    // The third and fourth, which share a line, are therefore at 57 and 58.
    const std::vector<MetricSample> samples = {
        power(0, 0, 1.2, 5),         // no CPU or GPU power: no bar
        power(4.0, 2.5, 0.01, 0.1),  // NE at 0.01 W and system at 0.1 W draw nothing
        power(4.0, 2.5, 0.02, 0.11), power(std::nullopt, 3, std::nullopt, 10),
        power(kNaN, kNaN, 1, 20),  // nothing finite: no bar
    };
    const PowerChart chart = powerChart(samples, std::nullopt);
    // At 58 the CPU reading is absent but the GPU's is not, so the CPU gets a segment of no height
    // and the GPU bar starts at 0. Both lists thus keep an entry for each drawn sample.
    EXPECT_EQ(chart.cpu, (std::vector<Segment>{{56, 0, 4.0}, {57, 0, 4.0}, {58, 0, 0}}));
    EXPECT_EQ(chart.gpu, (std::vector<Segment>{{56, 4.0, 6.5}, {57, 4.0, 6.5}, {58, 0, 3}}));
    // The neural engine's segment starts where the GPU's ends, 4.0 + 2.5 = 6.5. The limit is
    // exclusive: 0.01 W draws nothing, 0.02 W does.
    EXPECT_EQ(chart.neuralEngine, (std::vector<Segment>{{57, 6.5, 6.52}}));
    // System bars start at 0 and are not stacked on the others, since the system figure is
    // compared with their total and not added to it.
    EXPECT_EQ(chart.system, (std::vector<Segment>{{57, 0, 0.11}, {58, 0, 10}}));

    const std::vector<MetricSample> many(70, power(3, 1, std::nullopt));
    const PowerChart full = powerChart(many, std::nullopt);
    ASSERT_EQ(full.cpu.size(), 60u);
    EXPECT_EQ(full.cpu.front().x, 0);
    EXPECT_EQ(full.cpu.back().x, 59);
}

TEST(PowerChart, LegendFourthFigureFollowsTheSystemPowerOrTheComponents)
{
    // An absent latest sample stands for an empty list, and delta is the second argument of
    // powerChart.
    struct Case {
        std::optional<MetricSample> latest;
        std::optional<double> delta;
        const char* label;
        const char* figure;
    };
    // With a usable system reading the figure is the larger of that reading and the components
    // plus delta: 6 + 4 + 2 = 12 beats 10, and with a delta of 3 it becomes 15. Without one, the
    // components plus delta are shown as the package, 12 + 2.5 = 14.5. A missing CPU reading makes
    // that sum unusable: the package figure becomes a dash, and the system reading of 8 stands
    // although the other parts add up to 35. A system reading of 0.1 W or one that is not finite
    // counts as absent, as does a delta that is not finite.
    const Case cases[] = {
        {power(6, 4, 2, 20), std::nullopt, "System:", "20.0 W"},
        {power(6, 4, 2, 10), std::nullopt, "System:", "12.0 W"},
        {power(6, 4, 2, 10), 3.0, "System:", "15.0 W"},
        {power(6, 4, 2), 2.5, "Package:", "14.5 W"},
        {power(std::nullopt, 4, 2), 2.5, "Package:", "\u2014"},
        {power(std::nullopt, 30, 5, 8), std::nullopt, "System:", "8.0 W"},
        {power(6, 4, 2, 0.1), std::nullopt, "Package:", "12.0 W"},
        {power(6, 4, 2, kNaN), kNaN, "Package:", "12.0 W"},
        {std::nullopt, 3.0, "Package:", "\u2014"},
    };
    for (const Case& c : cases) {
        std::vector<MetricSample> samples;
        if (c.latest) {
            samples.push_back(*c.latest);
        }
        const PowerChart chart = powerChart(samples, c.delta);
        EXPECT_EQ(chart.fourthLabel, QString::fromUtf8(c.label)) << c.figure;
        EXPECT_EQ(chart.fourthText, QString::fromUtf8(c.figure)) << c.label;
    }
    // Each component has its own figure, so the missing GPU reading turns into a dash without
    // affecting the other two.
    const PowerChart chart = powerChart(std::vector<MetricSample>{power(6.04, std::nullopt, 0.25)}, std::nullopt);
    EXPECT_EQ(chart.cpuText, "6.0 W");
    EXPECT_EQ(chart.gpuText, QString::fromUtf8("\u2014"));
    EXPECT_EQ(chart.neText, "0.2 W");  // printf rounds the binary 0.25 half to even
}

// --- Frequencies ---------------------------------------------------------------

TEST(CpuFrequencyChart, LinesShowClusterMeansAboveATenthOfAGigahertz)
{
    // The first sample's performance mean includes the cluster at 0: (3.2 + 0.0) / 2 = 1.6. The
    // limit applies to the mean and is exclusive, so 0.1 gives no point. In the second sample the
    // efficiency clusters average (2.0 + 1.0) / 2 = 1.5.
    const std::vector<MetricSample> samples = {
        clusters({cluster(false, 3.2), cluster(false, 0.0), cluster(true, 0.1)}),
        clusters({cluster(false, 0.1), cluster(true, 2.0), cluster(true, 1.0)}),
        clusters({cluster(false, kNaN), cluster(true, 0.5)}),
        MetricSample{},
        clusters({cluster(false, 3.0)}),
    };
    const CpuFrequencyChart chart = cpuFrequencyChart(samples);
    // Samples without a usable mean leave a gap in the positions; later points do not move up. The
    // sample without clusters holds place 58, so the last one stays at 59.
    EXPECT_EQ(chart.performance, (std::vector<Point>{{55, 1.6}, {59, 3.0}}));
    EXPECT_EQ(chart.efficiency, (std::vector<Point>{{56, 1.5}, {57, 0.5}}));

    const std::vector<MetricSample> many(75, clusters({cluster(false, 3.0)}));
    const CpuFrequencyChart full = cpuFrequencyChart(many);
    ASSERT_EQ(full.performance.size(), 60u);
    EXPECT_EQ(full.performance.front().x, 0);
}

TEST(CpuFrequencyChart, ScaleFollowsTheLargestClusterOfTheLast300)
{
    struct Case {
        std::vector<MetricSample> samples;
        double upper;
    };
    // The peak is far outside the 60 samples of the line but within the 300 that set the scale. In
    // the list of 301 it is one sample too old, and the remaining 3.0 leaves the scale at its
    // least value, 4.4.
    std::vector<MetricSample> oldPeak(200, clusters({cluster(false, 3.0)}));
    oldPeak.front() = clusters({cluster(true, 4.2)});  // 199 samples old: not drawn, still widens the scale
    std::vector<MetricSample> expiredPeak(301, clusters({cluster(false, 3.0)}));
    expiredPeak.front() = clusters({cluster(true, 4.2)});
    // The upper end is the fastest single cluster plus a tenth, but at least 4.4. The third case
    // tells a maximum from a mean: averaging 4.2 with the idle cluster would give 2.1 and leave
    // the scale at 4.4 instead of 4.62.
    const Case cases[] = {
        {{}, 4.4},
        {{clusters({cluster(false, 4.0)})}, 4.4},
        {{clusters({cluster(false, 4.2), cluster(false, 0.0)})}, 4.2 * 1.1},
        {{clusters({cluster(false, kNaN), cluster(false, 3.0)})}, 4.4},
        {oldPeak, 4.2 * 1.1},
        {expiredPeak, 4.4},
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(cpuFrequencyChart(c.samples).valueUpper, c.upper) << c.samples.size();
    }
}

TEST(CpuFrequencyChart, CoreCellsComeFromTheLatestSampleByKind)
{
    // An efficiency cluster between two performance clusters shows that cells are gathered by
    // kind, in cluster order. The down ratios lie on both sides of the limit: at 0.95 a core still
    // shows its frequency, at 0.96 it is marked down and shows a dash in place of its 2.0.
    const std::vector<MetricSample> samples = {clusters({
        cluster(false, 3.0, {{3.0, 0.0}, {2.9, 0.95}}),
        cluster(true, 2.0, {{2.0, 0.96}}),
        cluster(false, 3.1, {{3.123, 0.5}}),
    })};
    const CpuFrequencyChart chart = cpuFrequencyChart(samples);
    EXPECT_EQ(chart.performanceCores, (std::vector<CoreCell>{{"3.00", false}, {"2.90", false}, {"3.12", false}}));
    EXPECT_EQ(chart.efficiencyCores, (std::vector<CoreCell>{{QString::fromUtf8("\u2014"), true}}));

    const std::vector<MetricSample> onlyEfficiency = {clusters({cluster(true, 2.0, {{2.0, 0}})})};
    EXPECT_TRUE(cpuFrequencyChart(onlyEfficiency).performanceCores.empty());
    EXPECT_EQ(cpuFrequencyChart(onlyEfficiency).efficiencyCores.size(), 1u);
    // Clusters that list no cores produce no cells, even though they have a frequency of their
    // own.
    const std::vector<MetricSample> noCores = {clusters({cluster(true, 2.0), cluster(false, 3.0)})};
    EXPECT_TRUE(cpuFrequencyChart(noCores).efficiencyCores.empty());
    EXPECT_TRUE(cpuFrequencyChart(noCores).performanceCores.empty());
}

TEST(GpuFrequencyChart, PointsAboveAHundredthAndAScaleOverTheLast60)
{
    struct Case {
        std::vector<MetricSample> samples;
        double upper;
        std::size_t points;
    };
    // If the old peak still counted, the scale would end at 3.0 * 1.1 = 3.3 and there would be 61
    // points.
    std::vector<MetricSample> oldPeak(61, gpuFrequency(1.0));
    oldPeak.front() = gpuFrequency(3.0);  // 60 samples old: out of the window
    // The scale is the largest frequency plus a tenth, at least 2.2: 2.5 gives 2.75, while 2.0
    // just reaches the minimum. Absent and non-finite readings, and one of exactly 0.01, give no
    // point.
    const Case cases[] = {
        {{}, 2.2, 0},
        {{gpuFrequency(2.0)}, 2.2, 1},
        {{gpuFrequency(2.5), gpuFrequency(std::nullopt)}, 2.75, 1},
        {{gpuFrequency(0.01)}, 2.2, 0},
        {{gpuFrequency(kNaN), gpuFrequency(1.0)}, 2.2, 1},
        {oldPeak, 2.2, 60},
    };
    for (const Case& c : cases) {
        const GpuFrequencyChart chart = gpuFrequencyChart(c.samples, std::nullopt, std::nullopt);
        EXPECT_DOUBLE_EQ(chart.valueUpper, c.upper) << c.samples.size();
        EXPECT_EQ(chart.points.size(), c.points) << c.samples.size();
    }
    const std::vector<MetricSample> five(5, gpuFrequency(1.2));
    EXPECT_EQ(keys(gpuFrequencyChart(five, std::nullopt, std::nullopt).points),
              (std::vector<double>{55, 56, 57, 58, 59}));
}

TEST(GpuFrequencyChart, TopologyCaptionAndClusterCells)
{
    struct Case {
        std::optional<int> cores;
        std::optional<int> clusters;
        const char* caption;
        int cells;
    };
    // A cluster count that is absent or 0 is taken as 1, and a core count of 0 is treated like an
    // unknown one, which drops the cores from the caption. Only the word for clusters has a
    // singular; a single core still reads "1 CORES". Large counts have no digit grouping.
    const Case cases[] = {
        {std::nullopt, std::nullopt, "1 CLUSTER", 1},
        {std::nullopt, 0, "1 CLUSTER", 1},
        {0, 1, "1 CLUSTER", 1},
        {std::nullopt, 2, "2 CLUSTERS", 2},
        {40, 2, "40 CORES IN 2 CLUSTERS", 2},
        {10, 1, "10 CORES IN 1 CLUSTER", 1},
        {1, std::nullopt, "1 CORES IN 1 CLUSTER", 1},
        {10000, 8, "10000 CORES IN 8 CLUSTERS", 8},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(gpuTopologyCaption(c.cores, c.clusters), c.caption);
        EXPECT_EQ(gpuClusterCellCount(c.clusters), c.cells);
    }

    // A known topology alone does not show the cells; there has to be a sample. Once one exists
    // they appear even if it has no frequency, with a dash and inactive.
    const GpuFrequencyChart none = gpuFrequencyChart({}, 40, 2);
    EXPECT_FALSE(none.showsClusters);
    const std::vector<MetricSample> withoutFrequency = {gpuFrequency(std::nullopt)};
    const GpuFrequencyChart dash = gpuFrequencyChart(withoutFrequency, 40, 2);
    EXPECT_TRUE(dash.showsClusters);
    EXPECT_EQ(dash.caption, "40 CORES IN 2 CLUSTERS");
    EXPECT_EQ(dash.clusterCells, 2);
    EXPECT_EQ(dash.cellValue, QString::fromUtf8("\u2014"));
    EXPECT_FALSE(dash.cellActive);
    // Cell values are rounded to two decimals, not cut off: 1.398 becomes 1.40.
    const std::vector<MetricSample> running = {gpuFrequency(1.398)};
    EXPECT_EQ(gpuFrequencyChart(running, 40, 2).cellValue, "1.40");
}

}  // namespace
