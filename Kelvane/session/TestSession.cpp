/*
 * Holds the rules of a recorded load test: when the load counts as full, what the warm-up sample
 * contains, whether that sample is worth keeping, and how a recording is summed up. WarmupPeaks
 * gathers the highest frequencies from successive snapshots, and makeWarmupSample puts them into a
 * sample with elapsed time 0. decideWarmup looks for such a sample at the front of the recording
 * and compares it with the later ones. Apart from WarmupPeaks, nothing here keeps state between
 * calls.
 */
#include "session/TestSession.h"

#include <algorithm>
#include <cmath>

#include "common/NumberFormat.h"
#include "model/MetricTable.h"

namespace TestSession {

bool isFullLoad(bool anyNeuralEngineUnitOn, const std::optional<double>& nePowerWatts,
                const std::optional<double>& gpuPowerWatts)
{
    // With a unit on, a missing power reading is taken as working; a reading that is present has
    // to pass isNeuralEngineBusy.
    const bool neuralEngineWorking = anyNeuralEngineUnitOn && (!nePowerWatts || isNeuralEngineBusy(nePowerWatts));
    // The GPU gets no such benefit of the doubt: without a power reading the load is never full.
    const bool gpuWorking = gpuPowerWatts && *gpuPowerWatts > gpuWorkingWatts;
    return neuralEngineWorking && gpuWorking;
}

std::optional<QString> fullLoadWaitNote(std::chrono::milliseconds waited, bool samplerCountsEngineWork)
{
    // The note appears from the moment the wait equals the delay, and never when the sampler
    // counts the engines' work.
    if (samplerCountsEngineWork || waited < fullLoadNoteDelay) {
        return std::nullopt;
    }
    return QStringLiteral(
        "Full load cannot come: only the installed Kelvane's GPU and Neural Engine load is "
        "counted. Cancel, and start the installed Kelvane.");
}

void WarmupPeaks::clear()
{
    // track only ever raises the peaks, so without a clear those of an earlier warm-up would carry
    // over.
    clusterGHz.clear();
    gpuGHz = 0;
}

void WarmupPeaks::track(const SensorSnapshot& snapshot)
{
    for (const CPUClusterSample& cluster : snapshot.clusters) {
        // A cluster at or below the floor gets no entry, and the negated comparison skips a NaN as
        // well.
        if (!(cluster.frequencyGHz > clusterPeakFloorGHz)) {
            continue;
        }
        // try_emplace leaves an existing entry untouched, so the raise is done separately below.
        // Readings of 3.0, 3.6 and 3.2 GHz leave 3.6.
        auto [entry, inserted] = clusterGHz.try_emplace(cluster.name, cluster.frequencyGHz);
        if (!inserted && entry->second < cluster.frequencyGHz) {
            entry->second = cluster.frequencyGHz;
        }
    }
    if (snapshot.gpuFrequencyGHz && *snapshot.gpuFrequencyGHz > gpuGHz) {
        gpuGHz = *snapshot.gpuFrequencyGHz;
    }
}

std::optional<MetricSample> makeWarmupSample(const SensorSnapshot& snapshot, const WarmupPeaks& peaks,
                                             const MetricSample* latest, const QDateTime& recordingStart,
                                             int cpuWorkerCount)
{
    // Stored peaks alone are not enough: the clusters are built from those in this snapshot, and
    // power readings without any frequency give no sample.
    if (snapshot.clusters.empty() && !snapshot.gpuFrequencyGHz) {
        return std::nullopt;
    }
    std::vector<CPUClusterSample> clusters;
    double coreSum = 0;
    int coreCount = 0;
    for (const CPUClusterSample& cluster : snapshot.clusters) {
        double frequency = cluster.frequencyGHz;
        // Peaks are found by cluster name, so the name must be the same in every snapshot. A
        // cluster without a peak keeps its current frequency.
        if (const auto peak = peaks.clusterGHz.find(cluster.name);
            peak != peaks.clusterGHz.end() && peak->second > clusterPeakFloorGHz) {
            frequency = peak->second;
        }
        std::vector<CPUCoreSample> cores;
        for (const CPUCoreSample& core : cluster.cores) {
            // Each core takes its cluster's frequency and counts as fully busy, so differences
            // between cores in the snapshot are not carried over.
            cores.push_back(
                CPUCoreSample{.coreIndex = core.coreIndex, .frequencyGHz = frequency, .idleRatio = 0, .downRatio = 0});
            // Summing per core weights the mean by cluster size: 8 cores at 4.0 GHz and 4 at 2.5
            // GHz give 42 / 12 = 3.5.
            coreSum += frequency;
            ++coreCount;
        }
        clusters.push_back(CPUClusterSample{.name = cluster.name,
                                            .isEfficiency = cluster.isEfficiency,
                                            .frequencyGHz = frequency,
                                            .cores = std::move(cores)});
    }
    const std::optional<double> gpuFrequency =
        peaks.gpuGHz > gpuPeakFloorGHz ? std::optional<double>(peaks.gpuGHz) : snapshot.gpuFrequencyGHz;
    const std::optional<double> averageCPU = coreCount > 0 ? std::optional<double>(coreSum / coreCount) : std::nullopt;
    // For fields the snapshot does not supply; latest may be null, and then the fallback is used.
    const auto fromLatest = [&](auto member, auto fallback) { return latest != nullptr ? latest->*member : fallback; };
    // The snapshot's own reading comes first, even if it is 0 W; the latest sample only fills a
    // gap.
    const auto orLatest = [&](const std::optional<double>& value, std::optional<double> MetricSample::*member) {
        return value ? value : (latest != nullptr ? latest->*member : std::nullopt);
    };
    // The elapsed time of exactly 0 is what decideWarmup recognises. The timestamp lies one second
    // before the recording, which keeps the sample ahead of those taken from its start on.
    return MetricSample{
        .timestamp = recordingStart.addSecs(-1),
        .elapsedSeconds = 0,
        .cpuUsagePercent = 100,
        .cpuLoad1m = fromLatest(&MetricSample::cpuLoad1m, 0.0),
        .cpuLoad5m = fromLatest(&MetricSample::cpuLoad5m, 0.0),
        .cpuLoad15m = fromLatest(&MetricSample::cpuLoad15m, 0.0),
        .memoryUsedGB = fromLatest(&MetricSample::memoryUsedGB, 0.0),
        .memoryFreeGB = fromLatest(&MetricSample::memoryFreeGB, 0.0),
        .swapUsedGB = fromLatest(&MetricSample::swapUsedGB, 0.0),
        .pressureLevel = fromLatest(&MetricSample::pressureLevel, QStringLiteral("Normal")),
        .thermalState = QStringLiteral("Stable"),
        .thermalHint = fromLatest(&MetricSample::thermalHint, QString()),
        .batteryPercent = fromLatest(&MetricSample::batteryPercent, std::optional<double>()),
        .isCharging = fromLatest(&MetricSample::isCharging, std::optional<bool>()),
        .systemPowerWatts = fromLatest(&MetricSample::systemPowerWatts, std::optional<double>()),
        .gpuUsagePercent = 100,
        .gpuRendererPercent = fromLatest(&MetricSample::gpuRendererPercent, 100.0),
        .gpuTilerPercent = fromLatest(&MetricSample::gpuTilerPercent, 0.0),
        .averageCPUFrequencyGHz = averageCPU,
        .averageGPUFrequencyGHz = gpuFrequency,
        .cpuPowerWatts = orLatest(snapshot.cpuPowerWatts, &MetricSample::cpuPowerWatts),
        .gpuPowerWatts = orLatest(snapshot.gpuPowerWatts, &MetricSample::gpuPowerWatts),
        .nePowerWatts = orLatest(snapshot.nePowerWatts, &MetricSample::nePowerWatts),
        .cpuWorkerCount = cpuWorkerCount,
        .cpuClusters = std::move(clusters),
        .gpuFrequencyGHz = gpuFrequency,
        .temperatures = snapshot.temperatures,
    };
}

double averageClusterFrequency(const MetricSample& sample, bool efficiency)
{
    double sum = 0;
    int count = 0;
    for (const CPUClusterSample& cluster : sample.cpuClusters) {
        // Clusters at or below the floor are left out so that they do not drag the mean down. Each
        // remaining cluster weighs the same, whatever its number of cores.
        if (cluster.isEfficiency == efficiency && cluster.frequencyGHz > clusterPeakFloorGHz) {
            sum += cluster.frequencyGHz;
            ++count;
        }
    }
    // 0 stands for no usable cluster of this kind; in decideWarmup it can never count as a gain.
    return count > 0 ? sum / count : 0.0;
}

WarmupDecision decideWarmup(const std::vector<MetricSample>& recording)
{
    // The size is tested first, so front() is not called on an empty recording. At least one later
    // sample is needed to compare with.
    if (recording.size() < 2 || recording.front().elapsedSeconds != 0) {
        return WarmupDecision::notApplicable;
    }
    const MetricSample& warmup = recording.front();
    const double performance = averageClusterFrequency(warmup, false);
    const double efficiency = averageClusterFrequency(warmup, true);
    const double gpu = warmup.gpuFrequencyGHz.value_or(0);
    double laterPerformance = 0;
    double laterEfficiency = 0;
    double laterGPU = 0;
    // Only the best later value of each kind counts, so a single later sample that matches the
    // warm-up cancels its gain.
    for (auto sample = recording.begin() + 1; sample != recording.end(); ++sample) {
        laterPerformance = std::max(laterPerformance, averageClusterFrequency(*sample, false));
        laterEfficiency = std::max(laterEfficiency, averageClusterFrequency(*sample, true));
        if (sample->gpuFrequencyGHz) {
            laterGPU = std::max(laterGPU, *sample->gpuFrequencyGHz);
        }
    }
    // One gain of the three is enough to keep the sample. If no later sample has a GPU frequency,
    // laterGPU stays 0 and any positive warm-up value wins; a warm-up value of 0 never does.
    const bool gained = laterPerformance * warmupGainFactor < performance ||
                        laterEfficiency * warmupGainFactor < efficiency || laterGPU * warmupGainFactor < gpu;
    return gained ? WarmupDecision::kept : WarmupDecision::dropped;
}

SessionSummary makeSummary(const std::vector<MetricSample>& summarised, const std::optional<QDateTime>& startedAt,
                           const QDateTime& endedAt, bool completed, int testLengthSeconds)
{
    // Without a start time the session begins at its end, so an empty recording lasts 0 seconds.
    const QDateTime start = startedAt.value_or(endedAt);
    double duration = 0;
    double peakCPU = 0;
    double cpuSum = 0;
    double peakGPU = 0;
    // With no samples the clock gives the duration; otherwise the last sample's elapsed time does,
    // and time after that sample is not counted.
    if (summarised.empty()) {
        duration = static_cast<double>(start.msecsTo(endedAt)) / 1000.0;
    } else {
        duration = summarised.back().elapsedSeconds;
        peakCPU = summarised.front().cpuUsagePercent;
        peakGPU = summarised.front().gpuUsagePercent;
        for (const MetricSample& sample : summarised) {
            peakCPU = std::max(peakCPU, sample.cpuUsagePercent);
            peakGPU = std::max(peakGPU, sample.gpuUsagePercent);
            cpuSum += sample.cpuUsagePercent;
        }
    }
    // A completed 60 s test whose last sample is at 59.2 s displays 60 but keeps 59.2 as its
    // duration; one that was not completed displays 59.2. The average is the plain mean over
    // samples, so 80 and 100 percent give 90.
    return SessionSummary{
        .startedAt = start,
        .endedAt = endedAt,
        .durationSeconds = duration,
        .displayDurationSeconds = completed ? static_cast<double>(testLengthSeconds) : duration,
        .peakCPUUsagePercent = peakCPU,
        .averageCPUUsagePercent = summarised.empty() ? 0.0 : cpuSum / static_cast<double>(summarised.size()),
        .peakGPUUsagePercent = peakGPU,
        .sampleCount = static_cast<int>(summarised.size()),
    };
}

QString durationLabel(double seconds)
{
    // The cast cuts off the fraction instead of rounding: 59.9 is labelled as 59.
    return NumberFormat::integer(static_cast<std::int64_t>(seconds)) + QStringLiteral("s");
}

}  // namespace TestSession
