#pragma once

// The "System Settings" step of the daemon's approval, as the application
// takes it: the approval helper through the administrator prompt, off the
// GUI thread and one at a time. Once it has approved and started the daemon,
// the model's approval polling sees the daemon enabled.
//
// Every failure but the user's own cancel is logged with its reason and
// handed on, so that the access card says why instead of waiting for an
// approval that will not come: no prompt can be shown here (no pkexec, no
// polkit service, no authentication agent), the authority refused, or the
// helper could not be run or ran and failed. A dismissed prompt leaves the
// approval pending; the user may open it again.

#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "common/LogSink.h"
#include "Platform/ServiceManagement.h"

namespace platform {
class AdminShell;
}

class DaemonApprovalStep {
public:
    // The reason of a failed step, one sentence for the access card.
    using Failure = std::function<void(const std::string& reason)>;

    // The shell must outlive the step.
    DaemonApprovalStep(platform::AdminShell& shell, LogSink log,
                       std::filesystem::path helper = platform::DaemonApproval::defaultHelper());
    // Waits for a step still running (end its prompt first, with the shell's cancelAll()).
    ~DaemonApprovalStep();

    DaemonApprovalStep(const DaemonApprovalStep&) = delete;
    DaemonApprovalStep& operator=(const DaemonApprovalStep&) = delete;

    // Set once, before the first show(); called on the step's own thread.
    void setOnFailure(Failure handler) { onFailure_ = std::move(handler); }

    // Starts the step unless one runs already (its prompt is up). True: the
    // step runs.
    bool show();
    // Waits for the running step, if any.
    void join();

    // The card's reason for a failed approval; nothing for a cancel.
    static std::optional<std::string> failureReason(const platform::PlatformError& error);

private:
    void run();

    platform::DaemonApproval approval_;
    LogSink log_;
    Failure onFailure_;
    std::atomic<bool> running_{false};
    std::thread thread_;
};
