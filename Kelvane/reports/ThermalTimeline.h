#pragma once

// Where a recorded test's thermal state changed: the transitions marked on
// every chart, and the coloured level segments of the Thermal State chart.
// State texts are compared exactly; any text other than the four known states
// (for example "Unknown") plots like "Stable" but is a state of its own.

#include <QString>

#include <array>
#include <functional>
#include <vector>

#include "model/ColorRole.h"
#include "model/MetricSample.h"

struct ThermalTransition {
    double seconds = 0;  // elapsed time of the sample where the state begins
    QString state;

    friend bool operator==(const ThermalTransition&, const ThermalTransition&) = default;
};

struct ThermalPoint {
    double time = 0;
    int level = 0;

    friend bool operator==(const ThermalPoint&, const ThermalPoint&) = default;
};

// One run of samples in one state. Every segment but the last ends with the
// first point of the next one, so the trace is continuous.
struct ThermalSegment {
    QString state;
    std::vector<ThermalPoint> samples;

    friend bool operator==(const ThermalSegment&, const ThermalSegment&) = default;
};

namespace ThermalTimeline {

// "Stable" 4, "Reduced" 3, "Throttling" 2, "Critical" 1, any other text 4.
int thermalLevel(const QString& state);
// "Stable" green, "Reduced" yellow, "Throttling" orange, "Critical" red, any other green.
ColorRole thermalStateColor(const QString& state);
// The Thermal State chart's axis labels by level: 0 empty, 1 "Critical",
// 2 "Throttling", 3 "Reduced", 4 "Stable".
const std::array<QString, 5>& thermalAxisLabels();

// The first sample's state, then every sample whose state differs from the one before it.
std::vector<ThermalTransition> transitions(const std::vector<MetricSample>& samples);
std::vector<ThermalSegment> segments(const std::vector<MetricSample>& samples);

// A transition as its header label: the state alone for the first one, else
// the state followed by " (" + formatElapsed(seconds) + ")".
QString transitionLabel(std::size_t index, const ThermalTransition& transition);

// How many of the header's `total` transition entries to show, from the
// first, in `available` pixels: whole entries `spacing` apart and, when some
// are left out, moreTransitionsText() of their number after the shown ones
// (`moreWidth` measures it). All when all fit; entries are measured (by
// `entryWidth`, by index) only as far as they can fit.
std::size_t shownTransitionCount(std::size_t total, const std::function<double(std::size_t index)>& entryWidth,
                                 double spacing, double available,
                                 const std::function<double(std::size_t hidden)>& moreWidth);
// "+" + the number of entries left out + " more".
QString moreTransitionsText(std::size_t hidden);

}  // namespace ThermalTimeline
