#pragma once

// Minutes of live samples shaped like the virtual SoC's: an idle machine,
// and a full-load test after a short idle spell (ramp-up, a long plateau with
// throttling P-cores, heat rising towards 95 °C). Deterministic, one sample a
// second. For the live charts' offscreen renders, benchmark and screenshots.

#include <cmath>
#include <vector>

#include "model/MetricSample.h"

namespace LiveChartFixture {

inline constexpr int kGpuCoreCount = 16;
inline constexpr int kGpuClusterCount = 4;

// 0 at idle, 1 at full load: a ramp of 8 s from `start`.
inline double loadAt(int second, int start)
{
    if (start < 0 || second < start) {
        return 0;
    }
    return std::min(1.0, double(second - start) / 8.0);
}

inline CPUClusterSample fixtureCluster(const char* name, bool efficiency, int cores, double frequency, double load,
                                       int second)
{
    CPUClusterSample cluster;
    cluster.name = QString::fromLatin1(name);
    cluster.isEfficiency = efficiency;
    cluster.frequencyGHz = frequency;
    for (int core = 0; core < cores; ++core) {
        CPUCoreSample sample;
        sample.coreIndex = core;
        // At idle most cores sleep; under load every core runs but the last.
        const bool sleeping = load < 0.5 ? ((core + second) % 3 != 0) : (core == cores - 1 && !efficiency);
        sample.downRatio = sleeping ? 0.98 : 0.02 * (core % 3);
        sample.frequencyGHz = sleeping ? 0 : frequency - 0.01 * (core % 4);
        cluster.cores.push_back(sample);
    }
    return cluster;
}

// One sample `second` s into the fixture, under load from `loadStart` (-1:
// never), with the heat of `heat` (0 to 1) built up so far.
inline MetricSample fixtureSample(int second, int loadStart, double heat)
{
    const double load = loadAt(second, loadStart);
    const double wave = std::sin(second * 0.7) * 0.5 + std::sin(second * 0.13) * 0.5;
    MetricSample sample;
    sample.elapsedSeconds = second;
    sample.cpuUsagePercent = 4 + 90 * load + 2 * wave;
    sample.gpuUsagePercent = 1 + 97 * load;
    sample.thermalState = heat > 0.85 ? QStringLiteral("Reduced") : QStringLiteral("Stable");
    const double throttle = 0.3 * std::max(0.0, heat - 0.6);
    sample.cpuClusters = {
        fixtureCluster("E-Cluster", true, 4, 0.97 + 1.1 * load, load, second),
        fixtureCluster("P0-Cluster", false, 6, 0.6 + (2.6 - throttle) * load + 0.05 * wave, load, second),
        fixtureCluster("P1-Cluster", false, 6, 0.6 + (2.5 - throttle) * load, load, second),
    };
    sample.gpuFrequencyGHz = 0.39 + 1.01 * load;
    sample.cpuPowerWatts = 0.9 + 21 * load * (1 - 0.2 * heat) + 0.3 * wave;
    sample.gpuPowerWatts = 0.05 + 13.5 * load;
    sample.nePowerWatts = load > 0 ? 2.6 * load + 0.2 * wave : 0.0;
    sample.systemPowerWatts = 5.5 + *sample.cpuPowerWatts + *sample.gpuPowerWatts + *sample.nePowerWatts + 4 * load;
    const double ambient = 33;
    sample.temperatures.eCoreAvg = ambient + 6 + 45 * heat + wave;
    sample.temperatures.pCoreAvg = ambient + 8 + 50 * heat + 1.5 * wave;
    sample.temperatures.gpuAvg = ambient + 5 + 50 * heat;
    sample.temperatures.packageTemp = ambient + 9 + 55 * heat + wave;
    return sample;
}

// `seconds` samples, under load from `loadStart` (-1: never). Heat follows the
// load with a time constant of 60 s.
inline std::vector<MetricSample> samples(int seconds, int loadStart)
{
    std::vector<MetricSample> result;
    result.reserve(std::size_t(seconds));
    double heat = 0;
    for (int second = 0; second < seconds; ++second) {
        heat += (loadAt(second, loadStart) - heat) / 60.0;
        result.push_back(fixtureSample(second, loadStart, heat));
    }
    return result;
}

// Five minutes of an idle machine.
inline std::vector<MetricSample> idle()
{
    return samples(300, -1);
}

// Ten minutes: one idle minute, then a full-load test (600 samples held, as
// the model keeps at most).
inline std::vector<MetricSample> underTest()
{
    return samples(600, 60);
}

// The samples as they come without privileged telemetry: no power, no
// frequencies and no clusters; the temperatures and loads stay.
inline std::vector<MetricSample> withoutPrivilegedReadings(std::vector<MetricSample> samples)
{
    for (MetricSample& sample : samples) {
        sample.cpuClusters.clear();
        sample.gpuFrequencyGHz.reset();
        sample.averageCPUFrequencyGHz.reset();
        sample.averageGPUFrequencyGHz.reset();
        sample.cpuPowerWatts.reset();
        sample.gpuPowerWatts.reset();
        sample.nePowerWatts.reset();
        sample.systemPowerWatts.reset();
    }
    return samples;
}

}  // namespace LiveChartFixture
