#pragma once

// A sensor access manager for the application model's tests: every set-up
// and access request waits until the test answers it, in any order, from the
// test's thread (the model receives the answer through its scheduler, as it
// would from the manager's own thread).

#include <cstddef>
#include <deque>
#include <functional>
#include <optional>
#include <utility>

#include "session/ports/SensorAccessControl.h"

class FakeSensorAccess final : public SensorAccessControl {
public:
    struct Pending {
        enum Kind { setup, request } kind;
        StateCompletion completion;
    };

    bool isDaemonEnabled() const override { return daemonEnabled; }
    void setupDaemon(StateCompletion completion) override
    {
        pending.push_back({Pending::setup, std::move(completion)});
    }
    void requestAccess(StateCompletion completion) override
    {
        pending.push_back({Pending::request, std::move(completion)});
    }
    // Answers at once with reportAnswer; without one the call waits in
    // pendingReports until the test answers it.
    void ensureTelemetryForReport(std::function<void(bool)> completion) override
    {
        ++reportRequests;
        if (reportAnswer) {
            completion(*reportAnswer);
        } else {
            pendingReports.push_back(std::move(completion));
        }
    }
    void stop() override { ++stops; }
    std::optional<std::int32_t> collectorShellPID() const override { return shellPID; }
    std::optional<std::filesystem::path> collectorOutputFile() const override { return outputFile; }

    // Answers the pending call at `index` (0: the oldest) and forgets it.
    void answer(std::size_t index, const telemox::SensorAccessState& state)
    {
        auto call = std::move(pending.at(index));
        pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(index));
        call.completion(state);
    }
    void answerOldest(const telemox::SensorAccessState& state) { answer(0, state); }

    bool daemonEnabled = false;
    std::optional<bool> reportAnswer = true;
    int reportRequests = 0;
    std::deque<std::function<void(bool)>> pendingReports;
    int stops = 0;
    std::optional<std::int32_t> shellPID;
    std::optional<std::filesystem::path> outputFile;
    std::deque<Pending> pending;
};
