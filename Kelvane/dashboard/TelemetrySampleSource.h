#pragma once

// The application model as the live charts' sample source: its live samples,
// its measured system excess and the profile's GPU counts; `changed` follows
// the model's samplesChanged and liveSystemDeltaChanged.

#include "dashboard/LiveSampleSource.h"
#include "session/AppModel.h"

class AppModelSampleSource final : public LiveSampleSource {
public:
    explicit AppModelSampleSource(const AppModel& model, QObject* parent = nullptr)
        : LiveSampleSource(parent), model_(model)
    {
        connect(&model, &AppModel::samplesChanged, this, &LiveSampleSource::changed);
        connect(&model, &AppModel::liveSystemDeltaChanged, this, &LiveSampleSource::changed);
    }

    std::span<const MetricSample> samples() const override { return model_.samples(); }
    std::optional<double> liveSystemDelta() const override { return model_.liveSystemDelta(); }
    std::optional<int> gpuCoreCount() const override { return model_.systemMonitor().profile().gpuCoreCount; }
    std::optional<int> gpuClusterCount() const override { return model_.systemMonitor().profile().gpuClusterCount; }

private:
    const AppModel& model_;
};
