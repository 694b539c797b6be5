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

    // The child's command line after the program: one XML property list per
    // second with the CPU power, GPU power and thermal samplers.
    static const std::vector<std::string>& arguments();

    PowermetricsRunner(heliond::EventLoop& loop, std::string toolPath, LogSink log,
                       std::size_t outputCapacity = heliond::SampleFramer::defaultCapacity);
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
    // The newest complete sample, without its NUL; null before the first.
    // Survives the end of a child; only stop() clears it.
    const Sample& latest() const { return latest_; }
    // Clears every field and asks the current child to end, without waiting.
    void stop();

    // The current child's process id, or -1 without one.
    pid_t childPid() const;

private:
    struct Child {
        std::uint64_t generation;
        heliond::ChildProcess process;
        heliond::FileDescriptor output;
        heliond::EventLoop::WatchId outputWatch = 0;
        heliond::EventLoop::WatchId exitWatch = 0;
    };

    void handleOutput(std::uint64_t generation);
    void handleTermination(std::uint64_t generation);
    // Takes in what the child has written so far; at the end of its output,
    // stops reading it.
    void readOutput(Child& child, std::size_t budget);
    // Reads the rest of an ended child's output and closes it.
    void finishOutput(Child& child);
    void forget(Child& child);

    heliond::EventLoop& loop_;
    std::string toolPath_;
    LogSink log_;

    std::unique_ptr<Child> process_;                 // the current child
    std::vector<std::unique_ptr<Child>> retired_;    // earlier children not yet collected
    heliond::SampleFramer buffer_;                   // the unfinished sample
    Sample latest_;
    std::uint64_t nextGeneration_ = 1;
};
