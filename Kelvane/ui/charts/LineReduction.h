#pragma once

// The points of a line that its drawing at the screen's resolution needs.
// Pure: the chart's line plottable hands in each point's pixel column and
// value and draws the points kept.
//
// Within one pixel column a line shows only where it enters, how low and how
// high it goes, and where it leaves: of the points in one column the first,
// the lowest, the highest and the last are kept, in their order. A run of
// points at one value draws as one stretch: only its ends are kept (for a
// line of steps, which holds each value until the next point, only the
// first of the run and the line's last point). So an hour of samples on a
// chart of 900 pixels is at most four points a pixel, however long the test,
// and a reading that holds for minutes is two points.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace charts {

// The indices of the points to draw, ascending. `columns` (the pixel column
// of each point) never decreases; `values` are the points' values.
std::vector<std::size_t> screenPoints(std::span<const std::int64_t> columns, std::span<const double> values,
                                      bool steps);

}  // namespace charts
