#pragma once

// Owns the daemon's single powermetrics child: starts it when asked, reads its
// standard output as it arrives, keeps the newest complete sample, notices the
// child's end, and clears everything when the daemon stops. It never parses a
// sample: it hands bytes on, and the application reads them.
//
// Everything runs on the event loop's thread. Each child is tracked with its
// own process descriptor and output pipe, so the late end or the late output
// of an earlier child never touches the current one.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "EventLoop.h"
#include "SampleFramer.h"

class PowermetricsRunner {
public:
    using Sample = heliond::SampleFramer::Sample;
    using LogSink = std::function<void(const std::string& line)>;
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // A sample older than this is no sample: a stopped, stalled or missing
    // tool must not have its last figures served as live ones.
    static constexpr std::chrono::seconds sampleLifetime{3};
    // Restarts after failures wait longer each time, up to this.
    static constexpr std::chrono::seconds longestRestartDelay{30};

    // The child's command line after the program: one XML property list per
    // second with the CPU power, GPU power and thermal samplers.
    static const std::vector<std::string>& arguments();

    PowermetricsRunner(heliond::EventLoop& loop, std::string toolPath, LogSink log,
                       std::size_t outputCapacity = heliond::SampleFramer::defaultCapacity, Clock clock = {});
    // Asks a running child to end, as stop() does.
    ~PowermetricsRunner();

    PowermetricsRunner(const PowermetricsRunner&) = delete;
    PowermetricsRunner& operator=(const PowermetricsRunner&) = delete;

    // Whether the current child exists and has not ended, even if its end has
    // not been collected yet.
    bool isChildRunning() const;
    // Starts a new child. Logs the start or the failure; a failure changes
    // nothing. The newest sample of an earlier child stays until the new
    // child's first sample replaces it.
    void start();
    // Starts a new child unless the restart back-off holds it off. A start
    // that fails, or a child that ends before its first sample, is a failure:
    // the first restart after the end of a child is tried at once, and after
    // each further failure in a row the next waits 1 s, 2 s, 4 s and so on up
    // to longestRestartDelay. A sample resets the back-off. A failure is
    // logged once per reason, a change of the delay once per change.
    void startUnlessBackingOff();
    // The newest complete sample, without its NUL; null before the first.
    // Survives the end of a child; only stop() clears it.
    const Sample& latest() const { return latest_; }
    // The newest sample while it is younger than sampleLifetime, else null.
    Sample freshLatest() const;
    // Clears every field and asks the current child to end, without waiting.
    void stop();

    // The current child's process id, or -1 without one.
    pid_t childPid() const;
    // How many starts were tried (for tests of the back-off).
    std::uint64_t startAttempts() const { return startAttempts_; }

private:
    struct Child {
        std::uint64_t generation;
        heliond::ChildProcess process;
        base::UniqueFd output;
        heliond::EventLoop::WatchId outputWatch = 0;
        heliond::EventLoop::WatchId exitWatch = 0;
        bool delivered = false;       // whether it completed a sample
        bool failureCounted = false;  // its end without a sample went into the back-off
    };

    void handleOutput(std::uint64_t generation);
    void handleTermination(std::uint64_t generation);
    // Takes in what the child has written so far; at the end of its output,
    // stops reading it.
    void readOutput(Child& child, std::size_t budget);
    // Reads the rest of an ended child's output and closes it.
    void finishOutput(Child& child);
    void forget(Child& child);
    // Counts a failed start or an ended child without sample into the
    // back-off; the reason, when given, is logged once per change.
    void noteFailure(const std::string& reason);
    void noteEndWithoutSample(Child& child);

    heliond::EventLoop& loop_;
    std::string toolPath_;
    LogSink log_;

    std::unique_ptr<Child> process_;               // the current child
    std::vector<std::unique_ptr<Child>> retired_;  // earlier children not yet collected
    heliond::SampleFramer buffer_;                 // the unfinished sample
    Sample latest_;
    std::chrono::steady_clock::time_point latestArrival_{};
    std::uint64_t nextGeneration_ = 1;

    Clock clock_;
    std::uint64_t startAttempts_ = 0;
    unsigned failuresInARow_ = 0;
    std::chrono::steady_clock::time_point nextStartAllowed_{};
    std::chrono::seconds restartDelay_{0};
    std::string lastFailureLogged_;
};
