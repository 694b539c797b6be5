#pragma once

// A live sample source that holds what it is given: the fixture machine's GPU
// counts, and samples published by hand (each publish is one `changed`).

#include <utility>
#include <vector>

#include "LiveChartFixture.h"
#include "dashboard/LiveSampleSource.h"

namespace LiveChartFixture {

class Source final : public LiveSampleSource {
public:
    Source() = default;
    explicit Source(std::vector<MetricSample> samples)
        : samples_(std::move(samples))
    {}

    std::span<const MetricSample> samples() const override { return samples_; }
    std::optional<double> liveSystemDelta() const override { return delta_; }
    std::optional<int> gpuCoreCount() const override { return kGpuCoreCount; }
    std::optional<int> gpuClusterCount() const override { return kGpuClusterCount; }

    void publish(std::vector<MetricSample> samples, std::optional<double> delta = std::nullopt)
    {
        samples_ = std::move(samples);
        delta_ = delta;
        emit changed();
    }

    // One more sample, the oldest dropped once `limit` are held (the model's
    // live window).
    void append(MetricSample sample, std::size_t limit = 600)
    {
        samples_.push_back(std::move(sample));
        if (samples_.size() > limit) {
            samples_.erase(samples_.begin(), samples_.begin() + std::ptrdiff_t(samples_.size() - limit));
        }
        emit changed();
    }

private:
    std::vector<MetricSample> samples_;
    std::optional<double> delta_;
};

}  // namespace LiveChartFixture
