/*
 * Rates how steadily the processor parts kept their level during a recording, in percent.
 * componentStabilities() reduces each sample to a mean frequency per core kind, a GPU frequency
 * and a Neural Engine power, and collects them in a StabilitySeries, whose result() does the
 * scoring. A frequency series is measured against a high value of its own, while the Neural Engine
 * gets the share of samples in which it was busy.
 */
#include "history/StabilityScore.h"

#include <algorithm>
#include <cmath>

#include "model/MetricTable.h"

namespace {

// The value at `index` of the values sorted ascending, with values that are
// not numbers after every number (so the order is a strict weak order
// whatever the input holds). Only that one place is put in order.
double valueAtSortedIndex(const std::vector<double>& values, std::size_t index)
{
    // A copy, because partition() and nth_element() reorder what they work on. The index must be
    // below the number of values.
    std::vector<double> ordered = values;
    const auto numbersEnd =
        std::partition(ordered.begin(), ordered.end(), [](double value) { return !std::isnan(value); });
    const auto at = ordered.begin() + static_cast<std::ptrdiff_t>(index);
    // When the index falls among the NaN values, there is nothing to order and NaN is returned,
    // which seriesStabilityPercent() handles like a missing reference.
    if (at < numbersEnd) {
        std::nth_element(ordered.begin(), at, numbersEnd);
    }
    return *at;
}

// The cores of all matching clusters feed one mean, so a cluster does not weigh the same as
// another of a different size.
template <typename Predicate> std::optional<double> coreMean(const MetricSample& sample, Predicate clusterKind)
{
    ActiveCoreMean mean;
    for (const CPUClusterSample& cluster : sample.cpuClusters) {
        if (!clusterKind(cluster)) {
            continue;
        }
        for (const CPUCoreSample& core : cluster.cores) {
            mean.add(core.frequencyGHz);
        }
    }
    return mean.value();
}

}  // namespace

double seriesStabilityPercent(const std::vector<double>& values)
{
    const std::size_t n = values.size();
    if (n == 0) {
        return 100;
    }
    // For 50 values the index is 47, so the two highest lie above the reference and a brief spike
    // does not set it. For 10 values it is 9, the highest.
    const auto quantileIndex = static_cast<std::size_t>(static_cast<double>(n) * 0.95);
    const double reference = valueAtSortedIndex(values, std::min(n - 1, quantileIndex));
    // Written as a negation so that a NaN reference also ends here, before the division.
    if (!(reference > 0)) {
        return 100;
    }
    double sum = 0;
    for (double value : values) {
        // The cap keeps values above the reference from making up for dips. For 4, 4, 2 and 4 the
        // reference is 4 and the sum 3.5, which gives 87.5.
        sum += std::min(value / reference, 1.0);
    }
    return sum / static_cast<double>(n) * 100;
}

std::optional<double> pCoreFrequency(const MetricSample& sample)
{
    return coreMean(sample, [](const CPUClusterSample& cluster) { return !cluster.isEfficiency; });
}

std::optional<double> eCoreFrequency(const MetricSample& sample)
{
    return coreMean(sample, [](const CPUClusterSample& cluster) { return cluster.isEfficiency; });
}

ComponentStability componentStabilities(const std::vector<MetricSample>& samples)
{
    StabilitySeries series;
    series.reserve(samples.size());
    for (const MetricSample& sample : samples) {
        series.add(pCoreFrequency(sample), eCoreFrequency(sample), sample.gpuFrequencyGHz, sample.nePowerWatts);
    }
    return series.result();
}

double overallStabilityPercent(const std::vector<MetricSample>& samples)
{
    return componentStabilities(samples).overall();
}

void StabilitySeries::reserve(std::size_t samples)
{
    pCore_.reserve(samples);
    eCore_.reserve(samples);
    gpu_.reserve(samples);
}

void StabilitySeries::add(std::optional<double> pCoreGHz, std::optional<double> eCoreGHz,
                          std::optional<double> gpuFrequencyGHz, std::optional<double> nePowerWatts)
{
    // Counts samples without any reading too, because it is the divisor of the Neural Engine
    // share.
    ++samples_;
    if (pCoreGHz) {
        pCore_.push_back(*pCoreGHz);
    }
    if (eCoreGHz) {
        eCore_.push_back(*eCoreGHz);
    }
    // A GPU at or below 0.01 GHz is left out, so idle samples do not lower its score.
    if (gpuFrequencyGHz && *gpuFrequencyGHz > 0.01) {
        gpu_.push_back(*gpuFrequencyGHz);
    }
    if (isNeuralEngineBusy(nePowerWatts)) {
        ++neActive_;
    }
}

ComponentStability StabilitySeries::result() const
{
    // A series that received no values scores 100.
    return ComponentStability{
        .pCore = seriesStabilityPercent(pCore_),
        .eCore = seriesStabilityPercent(eCore_),
        .gpu = seriesStabilityPercent(gpu_),
        .neuralEngine = samples_ == 0 ? 100.0 : static_cast<double>(neActive_) / static_cast<double>(samples_) * 100,
    };
}
