/*
 * Works out how long a chart's time axis is, where its ticks fall and how elapsed times are
 * worded. extent() reduces a report to one number of seconds, ticks() spreads whole steps over it,
 * and formatElapsed() turns seconds into text. The functions share no state, and each one handles
 * non-finite input itself.
 */
#include "reports/ElapsedAxis.h"

#include <cmath>

#include "common/NumberFormat.h"

namespace ElapsedAxis {
namespace {

double validExtent(double value)
{
    return std::isfinite(value) && value > 0 ? value : 0;
}

// Expects a whole number from 0 upwards: 5 becomes "05" and 42 stays as it is.
QString twoDigits(double value)
{
    const QString text = NumberFormat::fixed(value, 0);
    return text.size() < 2 ? QLatin1Char('0') + text : text;
}

}  // namespace

double extent(const ReportData& report)
{
    const double display = validExtent(report.summary.displayDurationSeconds);
    if (report.samples.empty()) {
        return display;
    }
    return std::max(validExtent(report.samples.back().elapsedSeconds), display);
}

std::vector<double> ticks(double extent)
{
    if (!std::isfinite(extent) || !(extent > 0)) {
        return {0};
    }
    double step = extent <= 600 ? 30 : extent <= 1800 ? 60 : extent <= 7200 ? 300 : extent <= 18000 ? 600 : 1800;
    // Rounding up puts the last tick at or past the extent: 700 s with a step of 60 needs 12
    // steps, so the 13 ticks run from 0 to 720.
    double steps = std::ceil(extent / step);
    // Keeps memory and loop length bounded for a huge extent. 1,800,000 s would need 1000 steps of
    // 1800; the factor is ceil(1000 / 400) = 3, so the step becomes 5400 and 334 steps remain.
    if (steps > static_cast<double>(maximumTickCount)) {
        step *= std::ceil(steps / static_cast<double>(maximumTickCount));
        steps = std::ceil(extent / step);
    }
    std::vector<double> result;
    result.reserve(static_cast<std::size_t>(steps) + 1);
    double tick = 0;
    for (std::size_t index = 0; index <= static_cast<std::size_t>(steps); ++index) {
        result.push_back(tick);
        tick += step;
    }
    return result;
}

QString formatElapsed(double seconds)
{
    if (!std::isfinite(seconds)) {
        return QStringLiteral("0");
    }
    // Rounding comes before the split into units, so 59.6 s becomes "1:00" and never "0:60", and
    // 3599.5 s moves on to "1:00:00".
    const double n = std::round(seconds);
    if (n <= 0) {
        return QStringLiteral("0");
    }
    if (n < 3600) {
        return NumberFormat::fixed(std::floor(n / 60), 0) + QLatin1Char(':') + twoDigits(std::fmod(n, 60));
    }
    const double hours = std::floor(n / 3600);
    const double rest = std::fmod(n, 3600);
    return NumberFormat::fixed(hours, 0) + QLatin1Char(':') + twoDigits(std::floor(rest / 60)) + QLatin1Char(':') +
           twoDigits(std::fmod(rest, 60));
}

}  // namespace ElapsedAxis
