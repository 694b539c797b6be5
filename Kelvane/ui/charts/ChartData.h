#pragma once

// The plain values a chart is fed with. No widgets here: the pure series
// builders of the dashboard and of the report produce these, the chart kit
// (ChartPlot) draws them.

#include <cmath>

namespace charts {

// One point of a line: x on the chart's key scale, y on its value scale.
struct Point {
    double x = 0;
    double y = 0;

    friend bool operator==(const Point&, const Point&) = default;
};

// One bar or band segment at key x, from value `low` up to value `high`.
// A segment that starts at 0 is a plain bar; one that starts on top of
// another is a stacked or floating segment.
struct Segment {
    double x = 0;
    double low = 0;
    double high = 0;

    friend bool operator==(const Segment&, const Segment&) = default;
};

inline bool isFinite(const Point& point)
{
    return std::isfinite(point.x) && std::isfinite(point.y);
}

inline bool isFinite(const Segment& segment)
{
    return std::isfinite(segment.x) && std::isfinite(segment.low) && std::isfinite(segment.high);
}

}  // namespace charts
