#pragma once

// The time axis of every report chart: its ticks and their labels.

#include <QString>

#include <cstddef>
#include <vector>

#include "model/ReportData.h"

namespace ElapsedAxis {

// The most ticks the axis ever has. A stored file may hold any extent; past
// this count the step grows by whole multiples of its usual value.
inline constexpr std::size_t maximumTickCount = 400;

// The time the axis must cover: the larger of the last sample's elapsed time
// and the summary's display duration (the duration alone without samples).
// Values that are not finite or are negative (an edited file) count as 0.
double extent(const ReportData& report);

// 0, s, 2s, ... up to s × ceil(e / s), by repeated addition, with the step s
// 30 s up to e = 600, 60 up to 1800, 300 up to 7200, 600 up to 18000, else
// 1800 (times the smallest whole factor that keeps the count within
// maximumTickCount + 1). [0] when e is not above 0 or not finite.
std::vector<double> ticks(double extent);
inline std::vector<double> ticks(const ReportData& report)
{
    return ticks(extent(report));
}

// Elapsed seconds rounded half away from zero: "0", "m:ss" below an hour,
// "h:mm:ss" from an hour. Anything not finite, or rounding to 0 or below, is "0".
QString formatElapsed(double seconds);

}  // namespace ElapsedAxis
