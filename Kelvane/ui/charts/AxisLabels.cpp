/*
 * Settles the last label, then the first, then sweeps the rest in order, keeping each one that
 * fits.
 */
#include "ui/charts/AxisLabels.h"

namespace charts {

std::vector<bool> spacedLabels(std::span<const LabelSpan> labels, double gap)
{
    std::vector<bool> written(labels.size(), false);
    if (labels.empty()) {
        return written;
    }
    const std::size_t last = labels.size() - 1;
    written[last] = true;
    if (last == 0) {
        return written;
    }
    if (labels[last].left - labels[0].right < gap) {
        return written;
    }
    written[0] = true;
    double writtenRight = labels[0].right;
    for (std::size_t index = 1; index < last; ++index) {
        // With gap 5, writtenRight 20 and the last label starting at 60, a label 24 to 40 is
        // dropped and one 26 to 50 is kept.
        if (labels[index].left - writtenRight >= gap && labels[last].left - labels[index].right >= gap) {
            written[index] = true;
            writtenRight = labels[index].right;
        }
    }
    return written;
}

}  // namespace charts
