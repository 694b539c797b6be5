#pragma once

// What each report chart draws, as plain values: lines, stacked bands, the
// thermal segments, the transition rules and both axes. The chart widget and
// the PDF export only draw these. Points are in sample order; a sample
// without a value leaves no point, so a line joins its neighbours.

#include <QString>

#include <optional>
#include <vector>

#include "model/ColorRole.h"
#include "model/ReportData.h"
#include "reports/ReportChartType.h"
#include "reports/ThermalTimeline.h"

struct ChartLine {
    QString series;
    ColorRole color = ColorRole::gray;
    double width = 2;
    std::vector<double> dash;  // pattern in points, dash length first; empty for a solid line
    std::vector<double> xs;
    std::vector<double> ys;
};

// A band between a lower and an upper edge, filled at an opacity.
struct ChartBand {
    QString series;
    ColorRole color = ColorRole::gray;
    double opacity = 1;
    std::vector<double> xs;
    std::vector<double> lower;
    std::vector<double> upper;
};

struct ValueRange {
    double lower = 0;
    double upper = 0;

    friend bool operator==(const ValueRange&, const ValueRange&) = default;
};

struct ChartAxis {
    ValueRange domain;
    std::vector<double> ticks;
};

struct ReportChartContent {
    ReportChartType type = ReportChartType::frequency;
    std::vector<ChartBand> bands;                // drawn first, in order
    std::vector<ChartLine> lines;                // drawn above the bands, in order
    std::vector<ThermalTransition> transitions;  // rules above the marks; none on the Thermal State chart
    ChartAxis x;                                 // 0 to the last tick of ElapsedAxis::ticks
    ChartAxis y;
};

namespace ReportSeries {

// A GPU load of exactly 0 between two readings above 50 becomes their mean;
// the tests read the input only, so repairs never chain. The first and last
// values never change.
std::vector<double> repairGPUDropouts(const std::vector<double>& values);

// The mean of a sample's efficiency (or performance) core frequencies above
// 0.1 GHz; 0 when no core is above.
double clusterMean(const MetricSample& sample, bool efficiency);

// The automatic value axis of the Frequency, Temperatures and Power charts:
// it runs from zero to a nice maximum. The step is the smallest of 1, 2 and 5
// times a power of ten that is at least a fifth of the largest plotted value
// (a line point or a band's upper edge), and the maximum is the first multiple
// of that step at or above that value, so about six ticks label the axis.
// With nothing plotted above zero the axis runs from 0 to 1.
ChartAxis automaticValueAxis(double largestValue);

// Everything the chart of the given type draws for the report.
ReportChartContent content(ReportChartType type, const ReportData& report);

}  // namespace ReportSeries
