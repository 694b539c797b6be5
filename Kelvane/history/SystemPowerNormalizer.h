#pragma once

// The repair of a recording's whole-system power series after a test. The
// system figure arrives in steps (it holds a value for a while, then jumps);
// the normaliser cuts the series into blocks at the jumps, estimates the usual
// offset between system power and package power (CPU + GPU + Neural Engine),
// rebuilds the blocks that lie too far from package power plus that offset,
// and smooths block starts where the two series stepped in opposite
// directions. Only systemPowerWatts (and the id of a changed sample) changes.
// A type without state; runs on the caller's thread.

#include <QString>

#include <vector>

#include "common/LogSink.h"
#include "model/MetricSample.h"

class SystemPowerNormalizer {
public:
    // The samples with their system power repaired, same length and order. A
    // changed sample is its withSystemPowerWatts() copy; every other sample is
    // returned as it came. Each way of giving up returns the input unchanged.
    // Log lines go to `log`.
    static std::vector<MetricSample> normalize(const std::vector<MetricSample>& samples, const LogSink& log);

    SystemPowerNormalizer() = delete;
};
