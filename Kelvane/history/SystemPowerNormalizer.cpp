#include "history/SystemPowerNormalizer.h"

#include <cmath>
#include <cstddef>
#include <limits>
#include <optional>

#include "common/NumberFormat.h"

namespace {

constexpr std::size_t minimumSampleCount = 60;
constexpr double changeThresholdWatts = 0.001;
constexpr double minimumDeltaWatts = 0.5;
constexpr double maximumDeltaWatts = 30.0;
constexpr double toleranceFactor = 0.15;
constexpr double directionThresholdWatts = 1e-9;
constexpr double midpointWeight = 0.5;

using Series = std::vector<std::optional<double>>;

struct Block {
    std::ptrdiff_t bs;  // first sample
    std::ptrdiff_t be;  // one past the last sample
    double actual;      // system value at bs
    double expected;    // delta + mean package power over [bs, be)
    int flag;           // -1 too low, +1 too high, 0 within tolerance
};

double meanOf(const std::vector<double>& values, std::ptrdiff_t begin, std::ptrdiff_t end)
{
    double sum = 0;
    for (std::ptrdiff_t i = begin; i < end; ++i) {
        sum += values[static_cast<std::size_t>(i)];
    }
    return sum / static_cast<double>(end - begin);
}

// Rebuilds out over [s, e) from package power: flat runs of package power
// (within tol of the run's first value) lasting at least minTime become one
// level each; shorter runs make the range split in halves, and a range of
// fewer than three samples follows package power sample by sample.
class Rebuild {
public:
    Rebuild(Series& out, const std::vector<double>& package, const std::vector<double>& elapsed, double delta,
            double tol, double minTime)
        : out_(out)
        , package_(package)
        , elapsed_(elapsed)
        , delta_(delta)
        , tol_(tol)
        , minTime_(minTime)
    {}

    void range(std::ptrdiff_t s, std::ptrdiff_t e)
    {
        while (s < e) {
            if (s + 1 >= e) {
                set(s, delta_ + package(s));
                return;
            }
            std::ptrdiff_t j = s + 1;
            while (j < e && std::fabs(package(j) - package(s)) <= tol_) {
                ++j;
            }
            if (j >= e) {
                fill(s, e, delta_ + meanOf(package_, s, e));
                return;
            }
            const std::ptrdiff_t f = j;
            const double dt = elapsed_[static_cast<std::size_t>(f)] - elapsed_[static_cast<std::size_t>(s)];
            if (dt >= minTime_) {
                fill(s, f, delta_ + meanOf(package_, s, f));
                s = f;
                continue;
            }
            if (e - s < 3) {
                for (std::ptrdiff_t i = s; i < e; ++i) {
                    set(i, delta_ + package(i));
                }
                return;
            }
            const std::ptrdiff_t mid = s + (e - s) / 2;
            range(s, mid);
            s = mid;
        }
    }

private:
    double package(std::ptrdiff_t i) const { return package_[static_cast<std::size_t>(i)]; }
    void set(std::ptrdiff_t i, double value) { out_[static_cast<std::size_t>(i)] = value; }
    void fill(std::ptrdiff_t begin, std::ptrdiff_t end, double value)
    {
        for (std::ptrdiff_t i = begin; i < end; ++i) {
            set(i, value);
        }
    }

    Series& out_;
    const std::vector<double>& package_;
    const std::vector<double>& elapsed_;
    double delta_;
    double tol_;
    double minTime_;
};

// Whether a working value differs from the recorded one: present against
// absent, or two different numbers (a value left as it was, NaN included, is
// not a change).
bool differs(const std::optional<double>& out, const std::optional<double>& system)
{
    if (out.has_value() != system.has_value()) {
        return true;
    }
    if (!out) {
        return false;
    }
    if (std::isnan(*out) && std::isnan(*system)) {
        return false;
    }
    return *out != *system;
}

// The recording's three series: package power (CPU + GPU + Neural Engine,
// a missing value counting 0), elapsed time and system power.
struct Recording {
    std::vector<double> package;
    std::vector<double> elapsed;
    Series system;

    std::size_t size() const { return package.size(); }
};

Recording readSeries(const std::vector<MetricSample>& samples)
{
    const std::size_t n = samples.size();
    Recording recording{.package = std::vector<double>(n), .elapsed = std::vector<double>(n), .system = Series(n)};
    for (std::size_t i = 0; i < n; ++i) {
        const MetricSample& sample = samples[i];
        recording.package[i] =
            sample.cpuPowerWatts.value_or(0) + sample.gpuPowerWatts.value_or(0) + sample.nePowerWatts.value_or(0);
        recording.elapsed[i] = sample.elapsedSeconds;
        recording.system[i] = sample.systemPowerWatts;
    }
    return recording;
}

// The usual offset of system power above package power: the mean of the
// system values that lie above their package power, less the mean package
// power. Nothing (and the reason logged) when no value lies above or the
// offset is outside [0.5, 30] W.
std::optional<double> estimateDelta(const Recording& recording, const LogSink& log)
{
    double systemAboveSum = 0;
    std::size_t systemAboveCount = 0;
    for (std::size_t i = 0; i < recording.size(); ++i) {
        if (recording.system[i] && *recording.system[i] > recording.package[i]) {
            systemAboveSum += *recording.system[i];
            ++systemAboveCount;
        }
    }
    if (systemAboveCount == 0) {
        log(QStringLiteral("SystemPowerNormalizer: skipped (no samples with System > Package)"));
        return std::nullopt;
    }
    const double delta = systemAboveSum / static_cast<double>(systemAboveCount) -
                         meanOf(recording.package, 0, static_cast<std::ptrdiff_t>(recording.size()));
    if (!(delta >= minimumDeltaWatts && delta <= maximumDeltaWatts)) {
        log(QStringLiteral("SystemPowerNormalizer: skipped (avgSystemDelta ") + NumberFormat::fixed(delta, 2) +
            QStringLiteral("W out of bounds [0.5, 30.0]W)"));
        return std::nullopt;
    }
    return delta;
}

// The block boundaries: 0, every sample whose system value jumped by more
// than 1 mW from the previous present value, and the length. Nothing (and
// the reason logged) when the value never changed.
std::optional<std::vector<std::ptrdiff_t>> findChangePoints(const Recording& recording, const LogSink& log)
{
    std::vector<std::ptrdiff_t> changePoints{0};
    std::optional<double> last = recording.system[0];
    for (std::size_t i = 1; i < recording.size(); ++i) {
        if (!recording.system[i]) {
            continue;
        }
        if (last && std::fabs(*recording.system[i] - *last) > changeThresholdWatts) {
            changePoints.push_back(static_cast<std::ptrdiff_t>(i));
        }
        last = recording.system[i];
    }
    if (changePoints.size() == 1) {
        log(QStringLiteral("SystemPowerNormalizer: skipped (System value never changed)"));
        return std::nullopt;
    }
    changePoints.push_back(static_cast<std::ptrdiff_t>(recording.size()));
    return changePoints;
}

// The shortest positive block duration (first to last sample of a block).
// Nothing (and the reason logged) when no block lasts any time.
std::optional<double> shortestBlockTime(const Recording& recording, const std::vector<std::ptrdiff_t>& changePoints,
                                        const LogSink& log)
{
    double minTime = std::numeric_limits<double>::infinity();
    for (std::size_t k = 0; k + 1 < changePoints.size(); ++k) {
        const double duration = recording.elapsed[static_cast<std::size_t>(changePoints[k + 1] - 1)] -
                                recording.elapsed[static_cast<std::size_t>(changePoints[k])];
        if (duration > 0 && duration < minTime) {
            minTime = duration;
        }
    }
    if (std::isinf(minTime)) {
        log(QStringLiteral("SystemPowerNormalizer: skipped (no valid block durations)"));
        return std::nullopt;
    }
    return minTime;
}

// The blocks that start on a present system value, each flagged against
// package power plus the offset, within the tolerance.
std::vector<Block> classifyBlocks(const Recording& recording, const std::vector<std::ptrdiff_t>& changePoints,
                                  double delta, double tol)
{
    std::vector<Block> blocks;
    for (std::size_t k = 0; k + 1 < changePoints.size(); ++k) {
        const std::ptrdiff_t bs = changePoints[k];
        const std::ptrdiff_t be = changePoints[k + 1];
        const auto& start = recording.system[static_cast<std::size_t>(bs)];
        if (bs >= be || !start) {
            continue;
        }
        const double actual = *start;
        const double expected = delta + meanOf(recording.package, bs, be);
        const int flag = actual < expected - tol ? -1 : (actual > expected + tol ? 1 : 0);
        blocks.push_back(Block{.bs = bs, .be = be, .actual = actual, .expected = expected, .flag = flag});
    }
    return blocks;
}

// Rebuilds every flagged block of `out` from package power; the count rebuilt.
int rebuildFlaggedBlocks(Series& out, const Recording& recording, const std::vector<Block>& blocks, double delta,
                         double tol, double minTime)
{
    Rebuild rebuild(out, recording.package, recording.elapsed, delta, tol, minTime);
    int reconstructed = 0;
    for (const Block& block : blocks) {
        if (block.flag != 0) {
            rebuild.range(block.bs, block.be);
            ++reconstructed;
        }
    }
    return reconstructed;
}

// Where an unflagged block (not the first) starts with a system step opposite
// to the package step, its first half takes the midpoint of the step; the
// count of blocks smoothed.
int splitOppositeTrends(Series& out, const Recording& recording, const std::vector<Block>& blocks)
{
    int trendSplits = 0;
    for (std::size_t k = 1; k < blocks.size(); ++k) {
        const Block& block = blocks[k];
        if (block.flag != 0 || block.bs < 1) {
            continue;
        }
        const auto bs = static_cast<std::size_t>(block.bs);
        const std::optional<double> before = out[bs - 1];
        const std::optional<double> at = out[bs];
        if (!before || !at) {
            continue;
        }
        const double sysStep = *at - *before;
        const double pkgStep = recording.package[bs] - recording.package[bs - 1];
        const bool opposite = (pkgStep > directionThresholdWatts && sysStep < -directionThresholdWatts) ||
                              (pkgStep < -directionThresholdWatts && sysStep > directionThresholdWatts);
        if (!opposite) {
            continue;
        }
        const double midpoint = (*before + *at) * midpointWeight;
        const std::ptrdiff_t mid = (block.bs + block.be) / 2;
        for (std::ptrdiff_t i = block.bs; i < mid; ++i) {
            out[static_cast<std::size_t>(i)] = midpoint;
        }
        ++trendSplits;
    }
    return trendSplits;
}

// The samples with the repaired values written in: a sample whose value
// changed becomes its withSystemPowerWatts() copy; `changed` counts them.
std::vector<MetricSample> applyRepairs(const std::vector<MetricSample>& samples, const Series& out,
                                       const Series& system, int& changed)
{
    std::vector<MetricSample> result = samples;
    changed = 0;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        if (differs(out[i], system[i])) {
            result[i] = samples[i].withSystemPowerWatts(out[i]);
            ++changed;
        }
    }
    return result;
}

}  // namespace

std::vector<MetricSample> SystemPowerNormalizer::normalize(const std::vector<MetricSample>& samples, const LogSink& log)
{
    const std::size_t n = samples.size();
    if (n < minimumSampleCount) {
        log(QStringLiteral("SystemPowerNormalizer: skipped (only ") +
            NumberFormat::integer(static_cast<std::int64_t>(n)) + QStringLiteral(" samples, need >= 60)"));
        return samples;
    }
    if (!samples.front().systemPowerWatts) {
        return samples;
    }

    const Recording recording = readSeries(samples);
    const std::optional<double> delta = estimateDelta(recording, log);
    if (!delta) {
        return samples;
    }
    const auto changePoints = findChangePoints(recording, log);
    if (!changePoints) {
        return samples;
    }
    const std::optional<double> minTime = shortestBlockTime(recording, *changePoints, log);
    if (!minTime) {
        return samples;
    }

    const double tol = toleranceFactor * *delta;
    const std::vector<Block> blocks = classifyBlocks(recording, *changePoints, *delta, tol);
    Series out = recording.system;
    const int reconstructed = rebuildFlaggedBlocks(out, recording, blocks, *delta, tol, *minTime);
    const int trendSplits = splitOppositeTrends(out, recording, blocks);
    int changed = 0;
    std::vector<MetricSample> result = applyRepairs(samples, out, recording.system, changed);

    log(QStringLiteral("SystemPowerNormalizer: delta=") + NumberFormat::fixed(*delta, 2) + QStringLiteral("W tol=") +
        NumberFormat::fixed(tol, 2) + QStringLiteral("W minTime=") + NumberFormat::fixed(*minTime, 2) +
        QStringLiteral("s blocks=") + NumberFormat::integer(static_cast<std::int64_t>(blocks.size())) +
        QStringLiteral(" reconstructed=") + NumberFormat::integer(reconstructed) + QStringLiteral(" trendSplits=") +
        NumberFormat::integer(trendSplits) + QStringLiteral(" changedSamples=") + NumberFormat::integer(changed));
    return result;
}
