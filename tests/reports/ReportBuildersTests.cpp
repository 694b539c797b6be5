// The report's pure builders: chart series, thermal pieces, axes, legends,
// battery figures, texts and the sidebar's figures.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "CommaLocale.h"
#include "ReportTestData.h"
#include "reports/BatteryBlock.h"
#include "reports/ElapsedAxis.h"
#include "reports/ReportLegend.h"
#include "reports/ReportSeries.h"
#include "reports/ReportSidebar.h"
#include "reports/ReportTexts.h"
#include "reports/ThermalTimeline.h"
#include "QStringPrinter.h"

using namespace ReportTestData;

namespace {

// NaN is unequal even to itself, so it and infinity serve here as inputs; the expected results
// beside them are finite numbers, texts, colours or flags.
const double notANumber = std::numeric_limits<double>::quiet_NaN();
const double infinity = std::numeric_limits<double>::infinity();

// Returns the first line with that series name, or null when the chart has none. The pointer goes
// into content.lines, so the chart must outlive it. That is why the tests keep each chart in a
// named variable instead of passing a temporary.
const ChartLine* findLine(const ReportChartContent& content, const QString& series)
{
    for (const ChartLine& line : content.lines) {
        if (line.series == series) {
            return &line;
        }
    }
    return nullptr;
}

// The same lookup for filled bands, with the same rule: the result is valid while content lives
// and unchanged.
const ChartBand* findBand(const ReportChartContent& content, const QString& series)
{
    for (const ChartBand& band : content.bands) {
        if (band.series == series) {
            return &band;
        }
    }
    return nullptr;
}

}  // namespace

TEST(ReportChartTypeTest, TitlesUnitsAndConstructionFromTheExactTitle)
{
    QStringList titles;
    QStringList units;
    for (ReportChartType type : ReportChartTypes::allCases) {
        titles << ReportChartTypes::rawValue(type);
        units << ReportChartTypes::unit(type);
        // Turning a title back into its type must give the same type; an empty result would also
        // compare unequal and fail.
        EXPECT_EQ(ReportChartTypes::fromRawValue(ReportChartTypes::rawValue(type)), type);
    }
    // Both lists follow the order of allCases, so reordering the chart types fails here even if
    // the titles stay the same.
    EXPECT_EQ(titles, QStringList({"Frequency", "Temperatures", "Power", "Energy", "Load", "Thermal State"}));
    EXPECT_EQ(units, QStringList({"GHz", "°C", "W", "%", "%", ""}));
    // Parsing has no tolerance: wrong case, a shortened title, a trailing space and the empty text
    // must yield no type at all.
    for (const char* text : {"thermal state", "Thermal", "Thermal State ", "frequency", ""}) {
        EXPECT_FALSE(ReportChartTypes::fromRawValue(QString::fromLatin1(text))) << text;
    }
}

TEST(ReportSeriesTest, RepairsOnlyLoneGPUDropoutsBetweenBusyNeighbours)
{
    // A single zero becomes the mean of its neighbours, (60 + 70) / 2 = 65, when both are above
    // 50; exactly 50 is not enough. Two zeros in a row stay, as does a zero at either end, which
    // lacks a second neighbour. In the alternating case both zeros are repaired, since each has 90
    // on both sides.
    const struct {
        std::vector<double> in, out;
    } cases[] = {
        {{60, 0, 70}, {60, 65, 70}},
        {{60, 0, 0, 70}, {60, 0, 0, 70}},
        {{50, 0, 70}, {50, 0, 70}},
        {{0, 80}, {0, 80}},
        {{}, {}},
        {{90, 0, 90, 0, 90}, {90, 90, 90, 90, 90}},
        {{0, 90, 0}, {0, 90, 0}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ReportSeries::repairGPUDropouts(c.in), c.out);
    }
}

TEST(ReportSeriesTest, SampleChartsDrawOnlyReadingsAboveTheirThresholds)
{
    // The quiet sample sits on or just around the limits. Cores at 0.1 GHz, a GPU at 0.01 GHz, 10
    // °C and 0.1 W of system power must not be drawn, while 10.5 °C must be.
    MetricSample quiet = at(1);
    quiet.cpuClusters = {cluster(true, {0.1, 0.05}), cluster(false, {3.0, 0.1})};
    quiet.gpuFrequencyGHz = 0.01;
    quiet.temperatures = {.eCoreAvg = 10, .pCoreAvg = 10.5};
    quiet.systemPowerWatts = 0.1;
    quiet.nePowerWatts = 0.001;
    quiet.gpuUsagePercent = 0;
    MetricSample busy = fullSample(2);
    // Without CPU and GPU power, the bands above them in this sample must start from zero instead
    // of breaking the stack.
    busy.cpuPowerWatts.reset();
    busy.gpuPowerWatts.reset();
    busy.nePowerWatts = 0.01;
    const ReportData data = report({quiet, busy, fullSample(3)});

    const ReportChartContent frequency = ReportSeries::content(ReportChartType::frequency, data);
    ASSERT_TRUE(findLine(frequency, "E") && findLine(frequency, "P") && findLine(frequency, "G"));
    EXPECT_EQ(findLine(frequency, "E")->xs, (std::vector<double>{2, 3}));  // joined across the sample without E
    // The quiet P cluster holds 3.0 and 0.1 GHz. The idle core is left out of the average, which
    // would otherwise be 1.55.
    EXPECT_EQ(findLine(frequency, "P")->ys.front(), 3.0);
    EXPECT_EQ(findLine(frequency, "G")->xs, (std::vector<double>{2, 3}));
    EXPECT_EQ(findLine(frequency, "G")->dash, (std::vector<double>{6, 3}));

    const ReportChartContent temperatures = ReportSeries::content(ReportChartType::temperatures, data);
    EXPECT_EQ(findLine(temperatures, "E")->xs, (std::vector<double>{2, 3}));
    EXPECT_EQ(findLine(temperatures, "P")->xs, (std::vector<double>{1, 2, 3}));

    const ReportChartContent power = ReportSeries::content(ReportChartType::power, data);
    EXPECT_EQ(power.bands.front().series, QStringLiteral("SYS"));
    EXPECT_EQ(findBand(power, "SYS")->xs, (std::vector<double>{2, 3}));
    // The CPU and GPU bands keep a point for all three samples so that the stack has a base
    // everywhere. In the third sample CPU spans 0 to 30, GPU 30 to 50, and NE ends at 52.
    EXPECT_EQ(findBand(power, "CPU")->upper, (std::vector<double>{0, 0, 30}));  // zero-height without a reading
    EXPECT_EQ(findBand(power, "GPU")->lower, (std::vector<double>{0, 0, 30}));
    EXPECT_EQ(findBand(power, "GPU")->upper, (std::vector<double>{0, 0, 50}));
    EXPECT_EQ(findBand(power, "NE")->xs, (std::vector<double>{2, 3}));  // 0.001 W draws nothing
    // The first value is NE's own 0.01 W, because CPU and GPU add nothing below it in the second
    // sample.
    EXPECT_EQ(findBand(power, "NE")->upper, (std::vector<double>{0.01, 52}));

    const ReportChartContent load = ReportSeries::content(ReportChartType::load, data);
    // The Neural Engine has no usage figure here, so its load is 0 or 100 depending on power. The
    // limits differ between charts: 0.01 W is enough for the power band but not for a load of 100.
    // The three samples have 0.001, 0.01 and 2 W.
    EXPECT_EQ(findLine(load, "NE")->ys, (std::vector<double>{0, 0, 100}));  // exactly 0.01 W is off
    EXPECT_EQ(load.y.domain, (ValueRange{0, 105}));
}

TEST(ReportSeriesTest, EnergyLineSkipsSamplesWithoutABatteryLevel)
{
    MetricSample gap = fullSample(2);
    gap.batteryPercent.reset();
    const ReportChartContent energy =
        ReportSeries::content(ReportChartType::energy, report({fullSample(1), gap, fullSample(3)}));
    // A missing level drops one point but does not split the line: the points at 1 and 3 seconds
    // stay in a single series.
    ASSERT_EQ(energy.lines.size(), 1u);
    EXPECT_EQ(energy.lines.front().xs, (std::vector<double>{1, 3}));
    EXPECT_EQ(energy.y.domain, (ValueRange{0, 100}));
}

TEST(ReportSeriesTest, AutomaticValueAxisRunsFromZeroToANiceMaximum)
{
    // The tick count includes the one at zero, so 47.3 with step 10 ends at 50 and has 50 / 10 + 1
    // = 6 ticks. A maximum already on a tick, such as 100, gets no extra step. Zero, negative and
    // non-finite maxima fall back to 0 to 1 with six ticks.
    const struct {
        double largest;
        double upper;
        std::size_t ticks;
    } cases[] = {
        {3.2, 4, 5},                   // step 1
        {3.6, 4, 5},   {100, 100, 6},  // step 20
        {47.3, 50, 6},                 // step 10
        {52, 60, 4},                   // step 20
        {0.4, 0.4, 5},                 // step 0.1
        {0, 1, 6},     {-5, 1, 6},    {notANumber, 1, 6}, {infinity, 1, 6},
    };
    for (const auto& c : cases) {
        const ChartAxis axis = ReportSeries::automaticValueAxis(c.largest);
        EXPECT_EQ(axis.domain.lower, 0) << c.largest;
        // Compared with a tolerance because a step such as 0.1 has no exact binary form, so a sum
        // or multiple of it may be off in the last digits.
        EXPECT_NEAR(axis.domain.upper, c.upper, 1e-9) << c.largest;
        EXPECT_EQ(axis.ticks.size(), c.ticks) << c.largest;
        EXPECT_NEAR(axis.ticks.back(), axis.domain.upper, 1e-9) << c.largest;
        // The axis must not cut off the largest value. NaN and infinity cannot be covered by a
        // finite axis, so for them the bound is just zero.
        EXPECT_GE(axis.domain.upper, std::isfinite(c.largest) ? c.largest : 0) << c.largest;
    }
    // The Power chart's maximum is the top of the stacked bands.
    const ReportChartContent power = ReportSeries::content(ReportChartType::power, report({fullSample(1)}));
    // CPU, GPU and NE stack to 30 + 20 + 2 = 52, which the table above rounds up to 60.
    EXPECT_EQ(power.y.domain, (ValueRange{0, 60}));
    const ReportChartContent empty = ReportSeries::content(ReportChartType::frequency, report({}));
    EXPECT_TRUE(empty.lines.empty());
    // A chart without readings gets the same fallback range as a maximum of zero, so the axis
    // never has zero height.
    EXPECT_EQ(empty.y.domain, (ValueRange{0, 1}));
}

TEST(ThermalTimelineTest, TransitionsAndSegmentsOfTheWorkedExample)
{
    const std::vector<MetricSample> samples{at(1, "Stable"), at(2, "Stable"), at(3, "Reduced"), at(4, "Reduced"),
                                            at(5, "Stable")};
    // The first sample opens the list, and after that a sample is listed when its state differs
    // from the one before. The repeats at 2 and 4 seconds therefore add nothing.
    EXPECT_EQ(ThermalTimeline::transitions(samples),
              (std::vector<ThermalTransition>{{1, "Stable"}, {3, "Reduced"}, {5, "Stable"}}));
    // A segment also takes the first point of the next one, so neighbouring pieces meet without a
    // gap: Stable ends at (3, 3), where Reduced begins. The last segment has no successor and may
    // be a single point. Stable plots at level 4 and Reduced at 3.
    EXPECT_EQ(ThermalTimeline::segments(samples), (std::vector<ThermalSegment>{
                                                      {"Stable", {{1, 4}, {2, 4}, {3, 3}}},
                                                      {"Reduced", {{3, 3}, {4, 3}, {5, 4}}},
                                                      {"Stable", {{5, 4}}},
                                                  }));
    EXPECT_EQ(ThermalTimeline::segments({at(7)}), (std::vector<ThermalSegment>{{"Stable", {{7, 4}}}}));
    EXPECT_TRUE(ThermalTimeline::transitions({}).empty());

    // An unknown state plots like Stable, in green, but is a state of its own.
    const std::vector<MetricSample> unknown{at(0, "Stable"), at(1, "Unknown"), at(2, "Critical")};
    // Merging by plotted level would give two segments here, as Stable and Unknown share level 4;
    // splitting goes by the state's name.
    EXPECT_EQ(ThermalTimeline::segments(unknown).size(), 3u);
    EXPECT_EQ(ThermalTimeline::thermalLevel("Unknown"), 4);
    EXPECT_EQ(ThermalTimeline::thermalStateColor("Unknown"), ColorRole::green);
    EXPECT_EQ(ThermalTimeline::thermalLevel("Critical"), 1);
    EXPECT_EQ(ThermalTimeline::thermalLevel("stable"), 4);
    EXPECT_EQ(ThermalTimeline::thermalStateColor("Throttling"), ColorRole::orange);

    // The opening state needs no time in its label. Later ones get the elapsed time, here 247 s =
    // 4 × 60 + 7, shown as 4:07.
    EXPECT_EQ(ThermalTimeline::transitionLabel(0, {0, "Stable"}), QStringLiteral("Stable"));
    EXPECT_EQ(ThermalTimeline::transitionLabel(1, {247, "Throttling"}), QStringLiteral("Throttling (4:07)"));

    const ReportData data = report(samples);
    // The load chart carries the transitions as marks. The thermal chart leaves them out, since
    // its own line already shows the changes, one series per segment. The series are named by
    // position, which keeps the two Stable pieces apart, and coloured by state.
    EXPECT_EQ(ReportSeries::content(ReportChartType::load, data).transitions.size(), 3u);
    const ReportChartContent thermal = ReportSeries::content(ReportChartType::thermal, data);
    EXPECT_TRUE(thermal.transitions.empty());
    ASSERT_EQ(thermal.lines.size(), 3u);
    EXPECT_EQ(thermal.lines[1].series, QStringLiteral("seg1"));
    EXPECT_EQ(thermal.lines[1].color, ColorRole::yellow);
    EXPECT_EQ(thermal.y.ticks, (std::vector<double>{1, 2, 3, 4}));
}

TEST(ElapsedAxisTest, TicksByExtentAndBoundedForAnyExtent)
{
    // The step depends on the extent, and the limits are inclusive: 600 s still uses 30 s steps,
    // 601 s moves to 60 s. The last tick is the extent rounded up to a whole step, so 601 becomes
    // 660, giving 660 / 60 + 1 = 12 ticks. Likewise 18001 moves to 1800 s steps and ends at 19800.
    const struct {
        double extent;
        std::size_t count;
        double step;
        double last;
    } cases[] = {
        {600, 21, 30, 600},       {601, 12, 60, 660}, {1801, 8, 300, 2100},  {18000, 31, 600, 18000},
        {18001, 12, 1800, 19800}, {1, 2, 30, 30},     {7200, 25, 300, 7200},
    };
    for (const auto& c : cases) {
        const std::vector<double> ticks = ElapsedAxis::ticks(c.extent);
        ASSERT_EQ(ticks.size(), c.count) << c.extent;
        EXPECT_EQ(ticks[0], 0) << c.extent;
        EXPECT_EQ(ticks[1], c.step) << c.extent;
        EXPECT_EQ(ticks.back(), c.last) << c.extent;
    }
    // An extent that is not positive and finite leaves the lone tick at zero; the tick count must
    // not be computed from it.
    for (double extent : {0.0, -5.0, notANumber, -infinity, infinity}) {
        EXPECT_EQ(ElapsedAxis::ticks(extent), std::vector<double>{0}) << extent;
    }
    // With fixed 1800 s steps, an extent of 1e7 s would need about 5,557 ticks. The step has to
    // grow instead, staying a whole multiple of 1800, and the ticks must still reach the end of
    // the data.
    for (double extent : {1e7, 1e12}) {
        const std::vector<double> ticks = ElapsedAxis::ticks(extent);
        EXPECT_LE(ticks.size(), ElapsedAxis::maximumTickCount + 1) << extent;
        EXPECT_GE(ticks.back(), extent) << extent;
        EXPECT_EQ(std::fmod(ticks[1], 1800), 0) << extent;
    }
    // Neighbouring doubles of this size lie much further apart than 1800, so exact steps cannot be
    // expected. What counts is that the number of ticks stays bounded, with one more allowed for
    // rounding.
    for (double extent : {1e300, std::numeric_limits<double>::max()}) {
        EXPECT_LE(ElapsedAxis::ticks(extent).size(), ElapsedAxis::maximumTickCount + 2) << extent;
    }
}

TEST(ElapsedAxisTest, ExtentFollowsTheLongerOfLastSampleAndDurationAndIgnoresBadValues)
{
    // A last sample at 1250 s outlasts the 1200 s duration and wins, while one at 900 s does not
    // shorten the axis. Negative, NaN and infinite values are passed over, and if nothing usable
    // is left the extent is 0.
    EXPECT_EQ(ElapsedAxis::extent(report({at(1), at(1250)}, 1200)), 1250);
    EXPECT_EQ(ElapsedAxis::extent(report({at(1), at(900)}, 1200)), 1200);
    EXPECT_EQ(ElapsedAxis::extent(report({}, 300)), 300);
    EXPECT_EQ(ElapsedAxis::extent(report({at(notANumber)}, -4)), 0);
    EXPECT_EQ(ElapsedAxis::extent(report({at(infinity)}, 60)), 60);
    EXPECT_EQ(ElapsedAxis::ticks(report({}, notANumber)), std::vector<double>{0});
    const ReportChartContent content = ReportSeries::content(ReportChartType::load, report({at(1), at(601)}, 600));
    // The plotted range ends at the last tick, not at the data: 601 s beats the 600 s duration and
    // rounds up to 660.
    EXPECT_EQ(content.x.domain, (ValueRange{0, 660}));
}

TEST(ElapsedAxisTest, FormatsElapsedTimeRoundingHalvesAwayFromZero)
{
    // Rounding comes before the split into hours, minutes and seconds, so 3599.5 carries through
    // to 1:00:00 and never reads 59:60. A result of zero is a bare "0" without minutes, and
    // negative or non-finite times read the same.
    const struct {
        double seconds;
        const char* text;
    } cases[] = {
        {0, "0"},          {0.4, "0"},          {0.5, "0:01"},   {30, "0:30"},        {545, "9:05"},
        {59.6, "1:00"},    {600, "10:00"},      {3599, "59:59"}, {3599.5, "1:00:00"}, {3661, "1:01:01"},
        {7509, "2:05:09"}, {36000, "10:00:00"}, {-3, "0"},       {notANumber, "0"},   {infinity, "0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ElapsedAxis::formatElapsed(c.seconds), QString::fromLatin1(c.text)) << c.seconds;
    }
    // 1e18 s is 277,777,777,777,777 full hours plus 2,800 s, or 46:40. The hours are far beyond 32
    // bits.
    EXPECT_EQ(ElapsedAxis::formatElapsed(1e18), QStringLiteral("277777777777777:46:40"));
}

TEST(ReportLegendTest, SeriesStatisticsUnderACommaLocale)
{
    CommaLocale locale;  // a decimal comma where the system has one; the texts hold either way
    // The readings mix values that count with ones that do not. The 0.05 GHz core is left out of
    // the E-core figures, and the two E clusters are pooled core by core instead of being averaged
    // per cluster.
    MetricSample first = at(1);
    first.cpuClusters = {cluster(true, {0.05, 1.20}), cluster(false, {3.0}), cluster(true, {2.0})};
    first.gpuFrequencyGHz = 0;
    first.cpuUsagePercent = 0;
    first.gpuUsagePercent = 80;
    first.cpuPowerWatts = 5.0;
    first.nePowerWatts = 0.5;
    first.temperatures.eCoreAvg = 8;  // below the chart's 10 °C, still counted
    MetricSample second = at(2);
    second.cpuClusters = {cluster(true, {2.346})};
    second.gpuFrequencyGHz = 1.3;
    second.cpuUsagePercent = 97.6;
    second.gpuUsagePercent = 0;
    second.gpuPowerWatts = 4;
    second.nePowerWatts = 1;  // no CPU reading: adds nothing to Package
    second.temperatures.eCoreAvg = 71.26;
    MetricSample third = at(3);
    third.gpuUsagePercent = 90;
    const std::vector<MetricSample> samples{first, second, third};

    const std::vector<LegendEntry> frequency = ReportLegend::entries(ReportChartType::frequency, samples);
    ASSERT_EQ(frequency.size(), 3u);
    EXPECT_EQ(frequency[0].label, QStringLiteral("E-Cores"));
    ASSERT_TRUE(frequency[0].stats);  // pooled: 1.20, 2.0, 2.346
    EXPECT_DOUBLE_EQ(frequency[0].stats->avg, (1.20 + 2.0 + 2.346) / 3);
    EXPECT_EQ(ReportLegend::valueText(ReportChartType::frequency, frequency[0].stats->max), QStringLiteral("2.35 GHz"));
    // A GPU clock of 0 counts here although the chart does not draw it: (0 + 1.3) / 2 = 0.65. The
    // third sample has no reading and does not enter the average.
    EXPECT_EQ(
        ReportLegend::statLines(ReportChartType::frequency, *frequency[2].stats),
        (std::vector<std::pair<QString, QString>>{{"max", "1.30 GHz"}, {"avg", "0.65 GHz"}, {"min", "0.00 GHz"}}));
    EXPECT_EQ(frequency[2].swatch, SwatchForm::dashed);

    const std::vector<LegendEntry> temperatures = ReportLegend::entries(ReportChartType::temperatures, samples);
    EXPECT_EQ(ReportLegend::valueText(ReportChartType::temperatures, temperatures[0].stats->max),
              QStringLiteral("71.3 °C"));
    EXPECT_EQ(temperatures[0].stats->min, 8);
    EXPECT_FALSE(temperatures[1].stats);  // name and swatch only
    EXPECT_EQ(temperatures[3].swatch, SwatchForm::dotted);

    const std::vector<LegendEntry> power = ReportLegend::entries(ReportChartType::power, samples);
    QStringList labels;
    for (const LegendEntry& entry : power) {
        labels << entry.label;
    }
    EXPECT_EQ(labels, QStringList({"CPU", "GPU", "NE", "Package"}));  // no system reading: no System entry
    ASSERT_TRUE(power[3].stats);
    // Package is summed per sample and needs a CPU reading. The first gives 5.0 + 0.5 = 5.5, with
    // the missing GPU adding nothing. The second has GPU and NE power but no CPU, so 5.5 is both
    // maximum and minimum.
    EXPECT_DOUBLE_EQ(power[3].stats->max, 5.5);
    EXPECT_DOUBLE_EQ(power[3].stats->min, 5.5);
    EXPECT_FALSE(power[3].color);
    EXPECT_EQ(power[3].swatch, SwatchForm::none);
    EXPECT_EQ(ReportLegend::valueText(ReportChartType::power, 12.04), QStringLiteral("12.0 W"));
    // One sample with a system reading is enough to bring in the System entry, which comes last.
    third.systemPowerWatts = 30;
    EXPECT_EQ(ReportLegend::entries(ReportChartType::power, {first, second, third}).back().label,
              QStringLiteral("System"));

    const std::vector<LegendEntry> load = ReportLegend::entries(ReportChartType::load, samples);
    EXPECT_EQ(load[0].stats->min, 0);  // CPU counts every sample
    // GPU load, unlike CPU load, skips zeros: of 80, 0 and 90 the average is 85 and the minimum
    // 80.
    EXPECT_EQ(ReportLegend::statLines(ReportChartType::load, *load[1].stats),
              (std::vector<std::pair<QString, QString>>{{"max", "90 %"}, {"avg", "85 %"}, {"min", "80 %"}}));
    EXPECT_EQ(ReportLegend::valueText(ReportChartType::load, 97.6), QStringLiteral("98 %"));
    EXPECT_FALSE(load[2].stats);

    EXPECT_TRUE(ReportLegend::entries(ReportChartType::energy, samples).empty());
    // With no samples at all, any entries still returned must lack statistics instead of showing
    // zeros.
    for (const LegendEntry& entry : ReportLegend::entries(ReportChartType::temperatures, {})) {
        EXPECT_FALSE(entry.stats) << entry.label.toStdString();
    }
}

// A sum that overflows, or a reading that is not a number, leaves a series
// without statistics rather than showing "inf".
TEST(ReportLegendTest, StatisticsThatAreNotFiniteReadAsMissing)
{
    // The largest double is about 1.8e308, so two values of 1e308 overflow when summed, although
    // both are finite. With opposite signs they cancel to 0 and the statistics stand, as they do
    // for a single value at the limit.
    const struct {
        std::vector<double> values;
        bool present;
    } cases[] = {
        {{1e308, 1e308}, false},  {{-1e308, -1e308}, false}, {{1e308, -1e308}, true},
        {{notANumber, 2}, false}, {{2, infinity}, false},    {{std::numeric_limits<double>::max()}, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ReportLegend::statistics(c.values).has_value(), c.present) << c.values.front();
    }
    MetricSample huge = at(1);
    huge.cpuPowerWatts = 1e308;
    huge.gpuPowerWatts = 1e308;
    huge.systemPowerWatts = 1e308;
    MetricSample second = huge;
    second.elapsedSeconds = 2;
    // The overflow happens at two places. CPU is finite in both samples and fails when they are
    // summed for the average; Package already fails within one sample, where CPU plus GPU is
    // 2e308.
    const std::vector<LegendEntry> power = ReportLegend::entries(ReportChartType::power, {huge, second});
    ASSERT_EQ(power.size(), 5u);
    EXPECT_FALSE(power[0].stats.has_value()) << "CPU: the average overflows";
    EXPECT_FALSE(power[3].stats.has_value()) << "Package: every sum overflows";
    EXPECT_EQ(power[4].label, QStringLiteral("System")) << "the entry stays, without statistics";
    EXPECT_FALSE(power[4].stats.has_value());
    EXPECT_TRUE(BatteryBlock::systemPowerStats({1e308, 1e308}).empty());
}

TEST(ThermalTimelineTest, HeaderShowsWholeEntriesThatFitAndCountsTheRest)
{
    // Entries 50 wide, 10 apart; "+N more" is 30 wide.
    const auto shown = [](std::size_t total, double available) {
        std::size_t measured = 0;
        const std::size_t count = ThermalTimeline::shownTransitionCount(
            total,
            [&measured](std::size_t index) {
                measured = std::max(measured, index + 1);
                return 50.0;
            },
            10, available, [](std::size_t) { return 30.0; });
        EXPECT_LE(measured, std::min<std::size_t>(total, std::size_t((available + 10) / 60) + 1))
            << "measured past the room";
        return count;
    };
    // When all entries fit, no room is kept for the "+N more" text: three take 3 × 50 + 2 × 10 =
    // 170. Otherwise the text and its gap must fit too. Four in 90 show one, as 50 + 10 + 30 = 90
    // fits exactly, and in 89 none.
    const struct {
        std::size_t total;
        double available;
        std::size_t shown;
    } cases[] = {
        {0, 100, 0}, {1, 50, 1},  {1, 49, 0}, {3, 170, 3}, {3, 169, 2},  // 50 + 10 + 50 + 10 + "+1 more" 30
        {4, 170, 2}, {4, 109, 1}, {4, 90, 1}, {4, 89, 0},  {600, 700, 11}, {600, 0, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shown(c.total, c.available), c.shown) << c.total << " in " << c.available;
    }
    EXPECT_EQ(ThermalTimeline::moreTransitionsText(592), QStringLiteral("+592 more"));
}

TEST(ReportLegendTest, ThermalSharesCountUnknownStatesOnlyTowardTheTotal)
{
    CommaLocale locale;
    // All ten samples have time 0, so the shares can come from sample counts alone: 7 of 10 and 2
    // of 10. The unknown one gets no entry but stays in the divisor, so the shares add up to 90 %.
    std::vector<MetricSample> samples(7, at(0, "Stable"));
    samples.insert(samples.end(), 2, at(0, "Reduced"));
    samples.push_back(at(0, "Unknown"));
    const std::vector<ThermalShare> shares = ReportLegend::thermalShares(samples);
    ASSERT_EQ(shares.size(), 4u);
    QStringList texts;
    for (const ThermalShare& share : shares) {
        texts << share.state + QLatin1Char('=') + share.text;
    }
    EXPECT_EQ(texts, QStringList({"Stable=70 %", "Reduced=20 %", "Throttling=0 %", "Critical=0 %"}));
    EXPECT_EQ(shares[3].color, ColorRole::red);
    // No samples means a divisor of zero; the shares must still read 0 %.
    for (const ThermalShare& share : ReportLegend::thermalShares({})) {
        EXPECT_EQ(share.text, QStringLiteral("0 %"));
    }
}

TEST(BatteryBlockTest, DrainAndFullLoadLifeUnderACommaLocale)
{
    CommaLocale locale;  // a decimal comma where the system has one; the texts hold either way
    // Sample times are just their index here; the drain per minute rests on the separate duration.
    const auto levels = [](std::initializer_list<std::optional<double>> values, double duration) {
        std::vector<MetricSample> samples;
        for (const auto& value : values) {
            MetricSample sample = at(static_cast<double>(samples.size()));
            sample.batteryPercent = value;
            samples.push_back(sample);
        }
        return BatteryBlock::batteryValues(BatteryBlock::figures(report(samples, duration)));
    };
    using Rows = std::vector<LabeledValue>;
    // Start and End are the first and last levels present, passing over missing ones. The drain of
    // 15 over 1200 s, or 20 minutes, is 0.75 a minute, and 100 / 0.75 = 133.3 minutes gives 2:13.
    EXPECT_EQ(levels({std::nullopt, 95.0, 90.0, std::nullopt, 80.0}, 1200), (Rows{{"Start", "95.0 %"},
                                                                                  {"Drain", "15.0 %"},
                                                                                  {"Drain/minute", "0.75 %"},
                                                                                  {"Full-load battery life", "2:13"},
                                                                                  {"End", "80.0 %"}}));
    // A battery that gained charge has a negative drain. No life can be derived from that, so the
    // row is dropped and End moves up to fourth place.
    EXPECT_EQ(levels({80.0, 85.5}, 600),
              (Rows{{"Start", "80.0 %"}, {"Drain", "-5.5 %"}, {"Drain/minute", "-0.55 %"}, {"End", "85.5 %"}}));
    EXPECT_EQ(levels({77.0}, 600),
              (Rows{{"Start", "77.0 %"}, {"Drain", "0.0 %"}, {"Drain/minute", "0.00 %"}, {"End", "77.0 %"}}));
    EXPECT_EQ(levels({}, 600),
              (Rows{{"Start", "0.0 %"}, {"Drain", "0.0 %"}, {"Drain/minute", "0.00 %"}, {"End", "0.0 %"}}));
    EXPECT_EQ(levels({90.0, 80.0}, 0).size(), 4u);  // no minutes: no life
    // A tiny drain: the life does not fit 64 bits and is left out.
    EXPECT_EQ(levels({50.0, 50.0 - 1e-300}, 60).size(), 4u);
    EXPECT_EQ(levels({50.0, 49.99}, 60).back(), (LabeledValue{"End", "50.0 %"}));  // 10000 minutes
    // A drain of 0.01 in one minute gives 100 / 0.01 = 10000 minutes, which is 166 hours and 40
    // minutes. End reads 50.0 because 49.99 is rounded for display only.
    EXPECT_EQ(levels({50.0, 49.99}, 60)[3], (LabeledValue{"Full-load battery life", "166:40"}));

    // The two levels span a 60 s report, so the drop between them is the drain per minute. The
    // minutes are rounded to a whole number: 100 / 0.37 = 270.27 becomes 270.
    const auto lifeFor = [](double perMinute) {
        return BatteryBlock::figures(report({[&] {
                                                 MetricSample s = at(0);
                                                 s.batteryPercent = 100;
                                                 return s;
                                             }(),
                                             [&] {
                                                 MetricSample s = at(1);
                                                 s.batteryPercent = 100 - perMinute;
                                                 return s;
                                             }()},
                                            60))
            .fullLoadMinutes;
    };
    EXPECT_EQ(lifeFor(0.37), 270);
    EXPECT_EQ(lifeFor(0.5), 200);
    EXPECT_EQ(lifeFor(2), 50);

    EXPECT_EQ(BatteryBlock::systemPowerStats({10, 20, 30}),
              (Rows{{"max", "30.0 W"}, {"avg", "20.0 W"}, {"min", "10.0 W"}}));
    EXPECT_TRUE(BatteryBlock::systemPowerStats({}).empty());
}

TEST(BatteryBlockTest, SpecLineNamesTheMachine)
{
    CommaLocale locale;
    SystemProfile profile = ReportTestData::profile();
    profile.totalMemoryGB = 15.7;
    // The row's 8 NE cores differ from the profile's 16 to show which source wins: the measured
    // profile comes first, the table row is the fallback.
    const MacModelEntry row{
        .name = QStringLiteral("MacBook Pro (16-inch, 2023)"), .chip = QStringLiteral("M2 Max"), .ne_cores = 8};
    EXPECT_EQ(BatteryBlock::specLine(profile, row),
              QStringLiteral("MacBook Pro (16-inch, 2023) – M2 Max – 16GB RAM – 12C CPU – 38C GPU – 16C NE"));
    // Without counts, GPU stands alone and NE takes the row's 8. The changed chip shows that the
    // name comes from the profile, not from the row's M2 Max.
    profile.gpuCoreCount.reset();
    profile.neCoreCount.reset();
    profile.chip = QStringLiteral("Virtual SoC");
    EXPECT_EQ(BatteryBlock::specLine(profile, row),
              QStringLiteral("MacBook Pro (16-inch, 2023) – Virtual SoC – 16GB RAM – 12C CPU – GPU – 8C NE"));
    // With no row, the model identifier replaces the name, and NE has no count left to fall back
    // on.
    EXPECT_EQ(BatteryBlock::specLine(profile, std::nullopt),
              QStringLiteral("Mac14,6 – Virtual SoC – 16GB RAM – 12C CPU – GPU – NE"));
}

TEST(ReportTextsTest, DurationsColoursTitlesAndFileNames)
{
    CommaLocale locale;
    // The unit is chosen from the unrounded seconds, so 59.6 reads "60 s" and 3599 reads "60 min".
    // From 3600 on, the report shows hours with one decimal and the history whole hours: 5400 s is
    // 1.5 h in one and 2 h in the other.
    const struct {
        double seconds;
        const char* report;
        const char* history;
    } durations[] = {
        {59.4, "59 s", "59 s"},     {59.6, "60 s", "60 s"}, {90, "2 min", "2 min"}, {2700, "45 min", "45 min"},
        {3599, "60 min", "60 min"}, {3600, "1.0 h", "1 h"}, {5400, "1.5 h", "2 h"},
    };
    for (const auto& d : durations) {
        EXPECT_EQ(ReportTexts::reportDurationText(d.seconds), QString::fromLatin1(d.report)) << d.seconds;
        EXPECT_EQ(ReportTexts::historyDurationText(d.seconds), QString::fromLatin1(d.history)) << d.seconds;
    }
    // The lower limits 95, 85 and 70 belong to the better colour, and the score is not rounded
    // first, so 94.99 is yellow. NaN fails any "at least" comparison and has to end in red.
    const struct {
        double percent;
        ColorRole color;
    } colours[] = {{100, ColorRole::green},     {95, ColorRole::green},  {94.99, ColorRole::yellow},
                   {85, ColorRole::yellow},     {70, ColorRole::orange}, {69.99, ColorRole::red},
                   {notANumber, ColorRole::red}};
    for (const auto& c : colours) {
        EXPECT_EQ(ReportTexts::scoreColor(c.percent), c.color) << c.percent;
    }
    EXPECT_EQ(ReportTexts::chipWithoutApple(QStringLiteral("Apple M3 Pro")), QStringLiteral("M3 Pro"));
    EXPECT_EQ(ReportTexts::chipWithoutApple(QStringLiteral("Virtual SoC")), QStringLiteral("Virtual SoC"));
    EXPECT_EQ(ReportTexts::reportWindowTitle(report({})), QStringLiteral("Report — M2 Max — 2025-03-14 09:30"));
    // The time is passed in, which keeps the name predictable. Single digits are padded with
    // zeros, and the space in "Thermal State" becomes an underscore.
    const QDateTime now(QDate(2026, 1, 2), QTime(3, 4, 5));
    EXPECT_EQ(ReportTexts::pdfFileName(ReportChartType::thermal, now),
              QStringLiteral("Kelvane_Thermal_State_20260102_030405.pdf"));
    EXPECT_EQ(ReportTexts::pdfFileName(ReportChartType::energy, now),
              QStringLiteral("Kelvane_Energy_20260102_030405.pdf"));
}

TEST(ReportSidebarTest, ChartsStabilityAndFacts)
{
    CommaLocale locale;
    const auto titles = [](const ReportData& data) {
        QStringList result;
        for (ReportChartType type : ReportSidebar::availableCharts(data)) {
            result << ReportChartTypes::rawValue(type);
        }
        return result;
    };
    // Energy is the one chart that depends on data: it needs a battery level in at least one
    // sample. The others are offered even for samples that carry no readings.
    EXPECT_EQ(titles(report({at(1), at(2)})),
              QStringList({"Frequency", "Temperatures", "Power", "Load", "Thermal State"}));
    MetricSample withBattery = at(3);
    withBattery.batteryPercent = 50;
    EXPECT_EQ(titles(report({at(1), withBattery})).size(), 6);

    // An empty report counts as fully stable. The overall row has one decimal, the others none.
    for (const StabilityRow& row : ReportSidebar::stabilityRows({})) {
        EXPECT_EQ(row.text,
                  row.label == QLatin1String("Stability") ? QStringLiteral("100.0%") : QStringLiteral("100%"));
        EXPECT_EQ(row.color, ColorRole::green);
    }
    // Ten samples, nine with Neural Engine power: NE 90, overall 97.5 — the
    // figures come from the history's stability computation.
    std::vector<MetricSample> samples(10, fullSample(1));
    samples[4].nePowerWatts.reset();
    const std::vector<StabilityRow> rows = ReportSidebar::stabilityRows(samples);
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[0].label, QStringLiteral("Stability"));
    EXPECT_EQ(rows[0].text, QStringLiteral("97.5%"));
    EXPECT_EQ(rows[4].label, QStringLiteral("NE"));
    EXPECT_EQ(rows[4].text, QStringLiteral("90%"));
    EXPECT_EQ(rows[4].color, ColorRole::yellow);

    // Without a model row the first fact falls back to the profile's model identifier.
    EXPECT_EQ(ReportSidebar::factRows(report({}, 3600), std::nullopt).front().value, QStringLiteral("Mac14,6"));
    const std::vector<FactRow> facts =
        ReportSidebar::factRows(report({}, 3600), MacModelEntry{.name = QStringLiteral("Mac Studio")});
    EXPECT_EQ(facts[0].value, QStringLiteral("Mac Studio"));
    // This row sets no chip, so the text is the profile's chip without "Apple". The duration below
    // uses the report's form, "1.0 h", not the history's "1 h".
    EXPECT_EQ(facts[1].value, QStringLiteral("M2 Max"));
    EXPECT_EQ(facts[2].value, QStringLiteral("1.0 h"));
}
