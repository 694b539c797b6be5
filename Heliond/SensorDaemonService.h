#pragma once

// The object the daemon exports on every connection: the body of the one
// message. Every connection shares it, and so shares the runner and its child.

#include "PowermetricsRunner.h"
#include "Telemox/SensorDaemonXPCProtocol.h"

class SensorDaemonService final : public telemox::SensorDaemonXPCProtocol {
public:
    explicit SensorDaemonService(PowermetricsRunner& runner)
        : runner_(runner)
    {}

    // Starts powermetrics when no child runs (unless restarts are backing
    // off), then calls the reply at once, exactly once, with a copy of the
    // newest sample (absent before the first and once it is older than the
    // runner's sample lifetime) and no message. Never waits for the tool.
    void fetchLatestPlistWithReply(telemox::SensorDaemonReplyHandler reply) override;

    PowermetricsRunner& runner() const { return runner_; }

private:
    PowermetricsRunner& runner_;
};
