#include "session/faces/LiveTelemetry.h"

const MetricSample* LiveTelemetry::latestSample() const
{
    const std::span<const MetricSample> all = samples();
    return all.empty() ? nullptr : &all.back();
}
