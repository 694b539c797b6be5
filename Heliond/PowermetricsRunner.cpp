#include "PowermetricsRunner.h"

#include "Base/Error.h"
#include "Base/Io.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

using heliond::EventLoop;

namespace {

constexpr std::size_t readChunk = std::size_t{64} * 1024;
// How much one readiness event may take in before the loop serves others.
constexpr std::size_t eventBudget = 16 * readChunk;
// How much of an ended child's output is still taken in.
constexpr std::size_t finalBudget = 64 * readChunk;

}  // namespace

const std::vector<std::string>& PowermetricsRunner::arguments()
{
    static const std::vector<std::string> value{"-i",    "1000",       "-f",
                                                "plist", "--samplers", "cpu_power,gpu_power,thermal"};
    return value;
}

PowermetricsRunner::PowermetricsRunner(EventLoop& loop, std::string toolPath, LogSink log, std::size_t outputCapacity,
                                       Clock clock)
    : loop_(loop)
    , toolPath_(std::move(toolPath))
    , log_(std::move(log))
    , buffer_(outputCapacity)
    , clock_(clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); }))
{}

PowermetricsRunner::~PowermetricsRunner()
{
    stop();
    for (auto& child : retired_) {
        forget(*child);
    }
}

bool PowermetricsRunner::isChildRunning() const
{
    return process_ && !process_->process.hasEnded();
}

pid_t PowermetricsRunner::childPid() const
{
    return process_ ? process_->process.pid() : -1;
}

PowermetricsRunner::Sample PowermetricsRunner::freshLatest() const
{
    if (!latest_ || clock_() - latestArrival_ > sampleLifetime) {
        return nullptr;
    }
    return latest_;
}

void PowermetricsRunner::startUnlessBackingOff()
{
    if (process_ && process_->process.hasEnded()) {
        noteEndWithoutSample(*process_);
    }
    if (clock_() < nextStartAllowed_) {
        return;
    }
    start();
}

void PowermetricsRunner::noteEndWithoutSample(Child& child)
{
    if (!child.delivered && !child.failureCounted) {
        child.failureCounted = true;
        noteFailure({});
    }
}

void PowermetricsRunner::noteFailure(const std::string& reason)
{
    ++failuresInARow_;
    // The first restart goes at once; each further one waits twice as long
    // as the one before, from one second up to the longest delay.
    std::chrono::seconds delay{0};
    if (failuresInARow_ >= 2) {
        const unsigned doublings = std::min(failuresInARow_ - 2, 5u);
        delay = std::min<std::chrono::seconds>(std::chrono::seconds(1u << doublings), longestRestartDelay);
    }
    nextStartAllowed_ = clock_() + delay;
    if (!reason.empty() && reason != lastFailureLogged_) {
        lastFailureLogged_ = reason;
        log_("Heliond: " + reason);
    }
    if (delay != restartDelay_) {
        restartDelay_ = delay;
        log_("Heliond: next powermetrics start in " + std::to_string(delay.count()) + " s");
    }
}

void PowermetricsRunner::start()
{
    ++startAttempts_;
    auto result = heliond::ChildProcess::spawn(toolPath_, arguments());
    if (!result.spawned) {
        noteFailure("failed to start powermetrics: " + base::errorText(result.error));
        return;
    }

    // An earlier child that has ended but whose end is not collected yet:
    // what it wrote before it ended still counts; anything later does not
    // reach the new child's buffer. Its end is collected and logged later.
    if (process_) {
        finishOutput(*process_);
        retired_.push_back(std::move(process_));
    }

    auto child = std::make_unique<Child>(Child{
        .generation = nextGeneration_++,
        .process = std::move(result.spawned->process),
        .output = std::move(result.spawned->output),
    });
    const std::uint64_t generation = child->generation;
    child->outputWatch = loop_.watch(child->output.get(), POLLIN, EventLoop::Order::childOutput,
                                     [this, generation](short) { handleOutput(generation); });
    child->exitWatch = loop_.watch(child->process.processDescriptor(), POLLIN, EventLoop::Order::childExit,
                                   [this, generation](short) { handleTermination(generation); });
    const pid_t pid = child->process.pid();
    process_ = std::move(child);
    buffer_.reset();
    log_("Heliond: powermetrics started (pid=" + std::to_string(pid) + ")");
}

void PowermetricsRunner::handleOutput(std::uint64_t generation)
{
    if (process_ && process_->generation == generation) {
        readOutput(*process_, eventBudget);
    }
}

void PowermetricsRunner::readOutput(Child& child, std::size_t budget)
{
    std::array<char, readChunk> chunk;
    while (child.output && budget > 0) {
        const ssize_t got = base::readSome(child.output.get(), chunk.data(), std::min(chunk.size(), budget));
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return;
        }
        if (got <= 0) {
            // End of the stream (or a broken one): nothing more will come, and
            // an ended stream must not keep the loop busy.
            loop_.unwatch(std::exchange(child.outputWatch, 0));
            child.output.reset();
            return;
        }
        budget -= static_cast<std::size_t>(got);
        const auto delivery = buffer_.append(std::string_view(chunk.data(), static_cast<std::size_t>(got)));
        if (delivery.overflowed) {
            log_("Heliond: powermetrics sample exceeded " + std::to_string(buffer_.capacity()) +
                 " bytes; skipping to the next sample");
        }
        if (delivery.sample) {
            latest_ = delivery.sample;
            latestArrival_ = clock_();
            child.delivered = true;
            // A child that delivers ends the back-off.
            failuresInARow_ = 0;
            nextStartAllowed_ = {};
            restartDelay_ = std::chrono::seconds(0);
            lastFailureLogged_.clear();
        }
    }
}

void PowermetricsRunner::finishOutput(Child& child)
{
    readOutput(child, finalBudget);
    loop_.unwatch(std::exchange(child.outputWatch, 0));
    child.output.reset();
}

void PowermetricsRunner::handleTermination(std::uint64_t generation)
{
    const bool current = process_ && process_->generation == generation;
    auto retired = std::find_if(retired_.begin(), retired_.end(),
                                [generation](const auto& child) { return child->generation == generation; });
    Child* child = current ? process_.get() : (retired != retired_.end() ? retired->get() : nullptr);
    if (!child) {
        return;
    }
    const std::optional<int> status = child->process.reap();
    if (!status) {
        return;  // not ended after all
    }
    log_("Heliond: powermetrics terminated (status=" + std::to_string(*status) + ")");

    if (current) {
        finishOutput(*child);
        noteEndWithoutSample(*child);
        forget(*child);
        process_.reset();
    } else {
        forget(*child);
        retired_.erase(retired);
    }
    // The buffer keeps the ended child's unfinished sample until the next
    // start, and latest goes on being served.
}

void PowermetricsRunner::forget(Child& child)
{
    loop_.unwatch(std::exchange(child.outputWatch, 0));
    loop_.unwatch(std::exchange(child.exitWatch, 0));
}

void PowermetricsRunner::stop()
{
    std::unique_ptr<Child> child = std::move(process_);
    latest_.reset();
    buffer_.reset();
    if (child) {
        loop_.unwatch(std::exchange(child->outputWatch, 0));
        child->output.reset();
        child->process.terminate();
        // Collected like any earlier child, should the loop go on running.
        retired_.push_back(std::move(child));
    }
}
