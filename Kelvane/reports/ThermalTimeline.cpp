/*
 * Turns recorded samples into state changes and level segments, and works out how many change
 * labels fit in a header. Levels, colours and axis labels are separate tables over the same state
 * texts, so a new state has to be added to each of them. Changes are found by comparing the texts,
 * not the levels, so two states that plot at one height still count as a change. Nothing is kept
 * between calls except the fixed label array.
 */
#include "reports/ThermalTimeline.h"

#include "common/NumberFormat.h"
#include "reports/ElapsedAxis.h"

namespace ThermalTimeline {

// A lower level is a more severe state. The number is also the index into thermalAxisLabels(), so
// 3 must stay "Reduced" in both.
int thermalLevel(const QString& state)
{
    if (state == QLatin1String("Reduced")) {
        return 3;
    }
    if (state == QLatin1String("Throttling")) {
        return 2;
    }
    if (state == QLatin1String("Critical")) {
        return 1;
    }
    return 4;
}

ColorRole thermalStateColor(const QString& state)
{
    if (state == QLatin1String("Reduced")) {
        return ColorRole::yellow;
    }
    if (state == QLatin1String("Throttling")) {
        return ColorRole::orange;
    }
    if (state == QLatin1String("Critical")) {
        return ColorRole::red;
    }
    return ColorRole::green;
}

const std::array<QString, 5>& thermalAxisLabels()
{
    // Levels start at 1, so the empty text at index 0 keeps each label at its level's index.
    static const std::array<QString, 5> labels{QString(), QStringLiteral("Critical"), QStringLiteral("Throttling"),
                                               QStringLiteral("Reduced"), QStringLiteral("Stable")};
    return labels;
}

std::vector<ThermalTransition> transitions(const std::vector<MetricSample>& samples)
{
    std::vector<ThermalTransition> result;
    for (std::size_t index = 0; index < samples.size(); ++index) {
        // The index test comes first because index - 1 would wrap around at 0.
        if (index == 0 || samples[index].thermalState != samples[index - 1].thermalState) {
            result.push_back({samples[index].elapsedSeconds, samples[index].thermalState});
        }
    }
    return result;
}

std::vector<ThermalSegment> segments(const std::vector<MetricSample>& samples)
{
    std::vector<ThermalSegment> result;
    if (samples.empty()) {
        return result;
    }
    ThermalSegment open{samples.front().thermalState,
                        {{samples.front().elapsedSeconds, thermalLevel(samples.front().thermalState)}}};
    for (std::size_t index = 1; index < samples.size(); ++index) {
        const MetricSample& sample = samples[index];
        const ThermalPoint point{sample.elapsedSeconds, thermalLevel(sample.thermalState)};
        // The point is added before the state is compared, so a changing sample both ends the old
        // segment and starts the new one. Stable at 0 s and 1 s, then Reduced at 2 s, gives (0,4),
        // (1,4), (2,3) and a second segment starting at (2,3).
        open.samples.push_back(point);
        if (sample.thermalState != open.state) {
            result.push_back(std::move(open));
            open = ThermalSegment{sample.thermalState, {point}};
        }
    }
    // The loop stores a segment only when the state changes, so the last one is added here. It has
    // a single point when the final sample changed state.
    result.push_back(std::move(open));
    return result;
}

QString transitionLabel(std::size_t index, const ThermalTransition& transition)
{
    if (index == 0) {
        return transition.state;
    }
    return transition.state + QStringLiteral(" (") + ElapsedAxis::formatElapsed(transition.seconds) + QLatin1Char(')');
}

// Finds the longest run of entries that fits, then gives entries back until the "more" text fits
// too. With three entries of 50, spacing 10, 130 available and a "more" text of 40, two entries
// take 110; adding 50 makes 160, so one is dropped, and 50 + 10 + 40 = 100 fits: the result is 1.
std::size_t shownTransitionCount(std::size_t total, const std::function<double(std::size_t index)>& entryWidth,
                                 double spacing, double available,
                                 const std::function<double(std::size_t hidden)>& moreWidth)
{
    // widthOfFirst[k]: the first k entries with the spacing between them.
    std::vector<double> widthOfFirst{0};
    while (widthOfFirst.size() <= total) {
        const std::size_t index = widthOfFirst.size() - 1;
        const double width = widthOfFirst.back() + (index == 0 ? 0 : spacing) + entryWidth(index);
        if (width > available) {
            break;
        }
        widthOfFirst.push_back(width);
    }
    std::size_t count = widthOfFirst.size() - 1;
    // With nothing left out there is no "more" text to make room for.
    if (count == total) {
        return total;
    }
    // The text is measured again at each step because its number grows as entries are dropped. The
    // result can be 0, even when the text alone is too wide.
    while (count > 0 && widthOfFirst[count] + spacing + moreWidth(total - count) > available) {
        --count;
    }
    return count;
}

QString moreTransitionsText(std::size_t hidden)
{
    return QLatin1Char('+') + NumberFormat::integer(static_cast<std::int64_t>(hidden)) + QStringLiteral(" more");
}

}  // namespace ThermalTimeline
