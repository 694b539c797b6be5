#pragma once

// Decides which connections the daemon serves: only peers that satisfy the
// requirement, which stands in for a code-signing requirement naming the
// application. An accepted connection exports the one shared service.

#include "PeerRequirement.h"
#include "SensorDaemonListener.h"
#include "SensorDaemonService.h"

class SensorDaemonDelegate final : public SensorDaemonListener::Delegate {
public:
    SensorDaemonDelegate(SensorDaemonService& service, PeerRequirement requirement)
        : service_(service)
        , requirement_(std::move(requirement))
    {}

    // Runs before anything is read from the connection. A refused peer's
    // connection is closed unanswered; nothing is logged.
    bool listenerShouldAcceptNewConnection(SensorDaemonListener& listener,
                                           SensorDaemonListener::Connection& connection) override;

private:
    SensorDaemonService& service_;
    PeerRequirement requirement_;
};
