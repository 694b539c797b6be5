/*
 * Runs the blocking approval call on a thread of its own and turns its result into a log line and,
 * except after a cancel, a call of the failure handler. show() starts the thread, run() is its
 * body and the destructor joins it.
 */
#include "access/DaemonApprovalStep.h"

DaemonApprovalStep::DaemonApprovalStep(platform::AdminShell& shell, LogSink log, std::filesystem::path helper)
    : approval_(shell, std::move(helper))
    , log_(std::move(log))
{}

DaemonApprovalStep::~DaemonApprovalStep()
{
    join();
}

bool DaemonApprovalStep::show()
{
    if (running_) {
        return true;  // its prompt is already up
    }
    // A finished thread stays joinable until it is joined, and assigning over a joinable
    // std::thread would end the program.
    join();
    running_ = true;
    thread_ = std::thread([this] { run(); });
    return true;
}

void DaemonApprovalStep::join()
{
    if (thread_.joinable()) {
        thread_.join();
    }
}

std::optional<std::string> DaemonApprovalStep::failureReason(const platform::PlatformError& error)
{
    if (error.domain == platform::DaemonApproval::errorDomain && error.code == platform::DaemonApproval::canceled) {
        return std::nullopt;
    }
    return "Daemon approval failed: " + error.message;
}

void DaemonApprovalStep::run()
{
    const auto error = approval_.approve();
    running_ = false;
    if (!error) {
        return;
    }
    const auto reason = failureReason(*error);
    if (!reason) {
        log_(QStringLiteral("SensorAccess: daemon approval canceled"));
        return;
    }
    log_(QStringLiteral("SensorAccess: ") + QString::fromStdString(*reason));
    if (onFailure_) {
        onFailure_(*reason);
    }
}
