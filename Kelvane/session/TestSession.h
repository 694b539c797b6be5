#pragma once

// The rules of a stress test that hold no reference to the application
// model: when the machine is fully loaded, the warm-up peaks and the
// synthetic warm-up sample that opens a recording, the finish's warm-up rule
// and trimming, and the session summary.

#include <QDateTime>
#include <QString>

#include <chrono>
#include <map>
#include <optional>
#include <vector>

#include "model/MetricSample.h"
#include "session/ports/SensorSampling.h"
#include "model/SessionSummary.h"

namespace TestSession {

// Above this the GPU counts as working; the Neural Engine works while it is
// busy (isNeuralEngineBusy, model/MetricTable.h).
inline constexpr double gpuWorkingWatts = 0.1;
// A cluster frequency above this counts as a warm-up peak (and is used).
inline constexpr double clusterPeakFloorGHz = 0.1;
// A GPU peak above this is used in the warm-up sample.
inline constexpr double gpuPeakFloorGHz = 0.01;
// The warm-up sample stays when it beats every later sample by more than this factor.
inline constexpr double warmupGainFactor = 1.005;

// The reason of the activity that keeps the display awake during a test.
inline const QString activityReason = QStringLiteral("Kelvane stress test in progress");

// Full load: some Neural Engine unit is on, the Neural Engine power is absent
// or busy, and the GPU power is present and above 0.1 W.
bool isFullLoad(bool anyNeuralEngineUnitOn, const std::optional<double>& nePowerWatts,
                const std::optional<double>& gpuPowerWatts);

// How long the full-load wait lasts before its note may show: full load
// normally comes within a second or two.
inline constexpr std::chrono::seconds fullLoadNoteDelay{5};

// The note under "Waiting for full load…" after the wait has lasted `waited`:
// when the privileged sampler does not count this process's GPU and Neural
// Engine work, full load cannot come, and from fullLoadNoteDelay on the note
// says why. Nothing otherwise.
std::optional<QString> fullLoadWaitNote(std::chrono::milliseconds waited, bool samplerCountsEngineWork);

// The highest frequencies seen while the load ramps up.
struct WarmupPeaks {
    std::map<QString, double> clusterGHz;  // by cluster name
    double gpuGHz = 0;

    void clear();
    // Raises the peaks from a snapshot: clusters above 0.1 GHz, the GPU frequency.
    void track(const SensorSnapshot& snapshot);
};

// The synthetic sample that opens a recording at `recordingStart`, standing
// for the peaks of the ramp; nothing when the snapshot has neither clusters
// nor a GPU frequency. `latest` is the newest live sample, if any;
// `cpuWorkerCount` the CPU workers that run.
std::optional<MetricSample> makeWarmupSample(const SensorSnapshot& snapshot, const WarmupPeaks& peaks,
                                             const MetricSample* latest, const QDateTime& recordingStart,
                                             int cpuWorkerCount);

// The mean frequency of the sample's efficiency (or other) clusters that
// report above 0.1 GHz; 0 when none does. Cores are not looked at.
double averageClusterFrequency(const MetricSample& sample, bool efficiency);

// The warm-up rule of the finish, applied to a recording that holds at least
// two samples and opens with the warm-up sample (elapsed 0): the sample stays
// when the ramp beat every later sample by more than 0.5 % on the performance
// clusters, the efficiency clusters or the GPU.
enum class WarmupDecision { notApplicable, kept, dropped };
WarmupDecision decideWarmup(const std::vector<MetricSample>& recording);

// The summary of the samples a finish looked at.
SessionSummary makeSummary(const std::vector<MetricSample>& summarised, const std::optional<QDateTime>& startedAt,
                           const QDateTime& endedAt, bool completed, int testLengthSeconds);

// "1200s" for 1200 seconds: the whole seconds and the letter s.
QString durationLabel(double seconds);

}  // namespace TestSession
