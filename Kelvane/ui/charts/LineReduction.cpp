/*
 * Thins a line in two passes over point indices: the first cuts each pixel column to at most four
 * points, the second drops points inside runs of one value. The second pass sees only what the
 * first kept, so a run may span many columns. A column is found as a stretch of equal neighbours,
 * which is why the columns must be in order.
 */
#include "ui/charts/LineReduction.h"

#include <algorithm>
#include <array>

namespace charts {

std::vector<std::size_t> screenPoints(std::span<const std::int64_t> columns, std::span<const double> values, bool steps)
{
    const std::size_t count = std::min(columns.size(), values.size());
    // First, lowest, highest and last point of each column.
    std::vector<std::size_t> extremes;
    extremes.reserve(std::min(count, std::size_t{4} * 4096));
    for (std::size_t start = 0; start < count;) {
        std::size_t lowest = start;
        std::size_t highest = start;
        std::size_t end = start + 1;
        for (; end < count && columns[end] == columns[start]; ++end) {
            if (values[end] < values[lowest]) {
                lowest = end;
            } else if (values[end] > values[highest]) {
                highest = end;
            }
        }
        std::array<std::size_t, 4> kept{start, lowest, highest, end - 1};
        // Sorting restores drawing order and puts equal indices side by side, so a column with a
        // single point yields it once, not four times.
        std::sort(kept.begin(), kept.end());
        for (std::size_t index = 0; index < kept.size(); ++index) {
            if (index == 0 || kept[index] != kept[index - 1]) {
                extremes.push_back(kept[index]);
            }
        }
        start = end;
    }

    // Runs at one value: their ends (steps: their first point), and always
    // the line's first and last point.
    std::vector<std::size_t> result;
    result.reserve(extremes.size());
    for (std::size_t k = 0; k < extremes.size(); ++k) {
        const bool inside = k > 0 && k + 1 < extremes.size();
        const double value = values[extremes[k]];
        const bool sameAsBefore = inside && values[result.back()] == value;
        const bool sameAsAfter = inside && values[extremes[k + 1]] == value;
        // Values 5, 5, 5, 7 in four columns keep indices 0, 2, 3 for a straight line and 0, 3 for
        // steps. The first point is never inside, so result has an entry before back() is read.
        if (sameAsBefore && (steps || sameAsAfter)) {
            continue;
        }
        result.push_back(extremes[k]);
    }
    return result;
}

}  // namespace charts
