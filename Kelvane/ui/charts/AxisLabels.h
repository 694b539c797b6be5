#pragma once

// Which labels of an axis to write so that none runs into its neighbour.
// Pure: the chart kit measures the labels and places them, this decides.

#include <span>
#include <vector>

namespace charts {

// A label's horizontal extent on the axis, in pixels.
struct LabelSpan {
    double left = 0;
    double right = 0;
};

// For labels in axis order: true for each label that is written. The first
// and the last are always written; a label between them is written when it
// keeps at least `gap` pixels from the last written one and from the last
// label. When even the first and the last are closer than `gap`, the last
// alone is written.
std::vector<bool> spacedLabels(std::span<const LabelSpan> labels, double gap);

}  // namespace charts
