#pragma once

// How steadily a machine held its clocks and its Neural Engine load over a
// recorded test, as percentages from 0 to 100. The history rows and the
// published score use the overall figure; the report window shows the four
// components. Both come from the one computation here, so the figures agree to
// the last bit. Pure functions: no state, any thread.

#include <cstddef>
#include <optional>
#include <vector>

#include "model/MetricSample.h"

// The four component figures, in the order P-core, E-core, GPU, Neural Engine.
struct ComponentStability {
    double pCore = 100;
    double eCore = 100;
    double gpu = 100;
    double neuralEngine = 100;

    // The overall score: a quarter of the four figures' sum.
    double overall() const { return 0.25 * (((pCore + eCore) + gpu) + neuralEngine); }
};

// The score of one series against its own reference value, the sorted value
// at index min(n - 1, trunc(0.95 n)): 100 for an empty series or a reference
// that is not above 0, else 100 times the mean of min(v / reference, 1).
double seriesStabilityPercent(const std::vector<double>& values);

// A sample's mean performance-core (efficiency-core) frequency in GHz over the
// cores above 0.1 GHz, cluster after cluster; absent when no core is above.
std::optional<double> pCoreFrequency(const MetricSample& sample);
std::optional<double> eCoreFrequency(const MetricSample& sample);

ComponentStability componentStabilities(const std::vector<MetricSample>& samples);
double overallStabilityPercent(const std::vector<MetricSample>& samples);

// The mean of the core frequencies above 0.1 GHz, summed in the order given.
class ActiveCoreMean {
public:
    void add(double frequencyGHz)
    {
        if (frequencyGHz > 0.1) {
            sum_ += frequencyGHz;
            ++count_;
        }
    }
    std::optional<double> value() const
    {
        return count_ == 0 ? std::nullopt : std::optional<double>(sum_ / static_cast<double>(count_));
    }

private:
    double sum_ = 0;
    std::size_t count_ = 0;
};

// Builds the component series one sample at a time, for callers that hold
// samples in another form (the stored samples of a history listing).
class StabilitySeries {
public:
    void reserve(std::size_t samples);
    // One sample: its mean P- and E-core frequencies (absent when no core was
    // active), its GPU frequency and its Neural Engine power.
    void add(std::optional<double> pCoreGHz, std::optional<double> eCoreGHz, std::optional<double> gpuFrequencyGHz,
             std::optional<double> nePowerWatts);
    ComponentStability result() const;

private:
    std::vector<double> pCore_;
    std::vector<double> eCore_;
    std::vector<double> gpu_;
    std::size_t neActive_ = 0;
    std::size_t samples_ = 0;
};
