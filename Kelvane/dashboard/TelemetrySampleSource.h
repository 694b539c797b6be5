#pragma once

// The session's live telemetry as the live charts' sample source: its live
// samples, its measured system excess and the profile's GPU counts;
// `changed` follows its samplesChanged and liveSystemDeltaChanged.

#include "dashboard/LiveSampleSource.h"
#include "session/faces/LiveTelemetry.h"

class TelemetrySampleSource final : public LiveSampleSource {
public:
    explicit TelemetrySampleSource(const LiveTelemetry& telemetry, QObject* parent = nullptr)
        : LiveSampleSource(parent)
        , telemetry_(telemetry)
    {
        connect(&telemetry, &LiveTelemetry::samplesChanged, this, &LiveSampleSource::changed);
        connect(&telemetry, &LiveTelemetry::liveSystemDeltaChanged, this, &LiveSampleSource::changed);
    }

    std::span<const MetricSample> samples() const override { return telemetry_.samples(); }
    std::optional<double> liveSystemDelta() const override { return telemetry_.liveSystemDelta(); }
    std::optional<int> gpuCoreCount() const override { return telemetry_.profile().gpuCoreCount; }
    std::optional<int> gpuClusterCount() const override { return telemetry_.profile().gpuClusterCount; }

private:
    const LiveTelemetry& telemetry_;
};
