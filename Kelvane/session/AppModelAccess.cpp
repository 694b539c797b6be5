// Privileged sensor access as the model sees it: the current state, the
// auto-connect at launch, the approval polling, the refresh on activation,
// the user's access request and the running test's status text.
//
// Set-ups run on the access manager's own threads and may overlap (polls
// every 1.5 s, a refresh, the auto-connect, a request). Each takes a number
// when it begins; its result is applied only when no set-up that began later
// has been applied already, so a slow, older answer never takes the state
// back. Every unavailable state they bring is logged with its reason, which
// the access card shows.

#include "session/AppModel.h"

using telemox::SensorAccessState;

namespace {

constexpr auto kApprovalPollInterval = std::chrono::milliseconds(1500);

}  // namespace

void AppModel::startAccessTask(std::function<platform::Task(platform::TaskContext)> body)
{
    std::erase_if(accessTasks_, [](const platform::TaskHandle& handle) { return handle.isFinished(); });
    accessTasks_.push_back(platform::TaskHandle::start(*services_.scheduler, std::move(body)));
}

namespace {

auto setupDaemonOf(SensorAccessControl* access)
{
    return [access](std::function<void(SensorAccessState)> done) { access->setupDaemon(std::move(done)); };
}

}  // namespace

platform::Task AppModel::runAutoConnect(platform::TaskContext task)
{
    const std::uint64_t generation = ++accessRequestsBegun_;
    const SensorAccessState state = co_await task.result<SensorAccessState>(setupDaemonOf(sensorAccessManager_.get()));
    applyAccessResult(generation, state, false);
    // After ready the flag stays until the monitor loop sees privileged values.
    if (access_.sensorAccessState().kind() != SensorAccessState::Case::ready) {
        access_.setAutoConnectingDaemon(false);
    }
}

platform::Task AppModel::runAccessRequest(platform::TaskContext task, bool fullRequest)
{
    const std::uint64_t generation = ++accessRequestsBegun_;
    SensorAccessControl* access = sensorAccessManager_.get();
    SensorAccessState state;
    if (fullRequest) {
        state = co_await task.result<SensorAccessState>(
            [access](std::function<void(SensorAccessState)> done) { access->requestAccess(std::move(done)); });
    } else {
        state = co_await task.result<SensorAccessState>(setupDaemonOf(access));
    }
    applyAccessResult(generation, state, false);
}

platform::Task AppModel::runApprovalPoll(platform::TaskContext task)
{
    if (access_.sensorAccessState().kind() != SensorAccessState::Case::requiresApproval) {
        stopApprovalPolling();
        co_return;
    }
    const std::uint64_t generation = ++accessRequestsBegun_;
    const SensorAccessState state = co_await task.result<SensorAccessState>(setupDaemonOf(sensorAccessManager_.get()));
    applyAccessResult(generation, state, true);
}

bool AppModel::applyAccessResult(std::uint64_t generation, const SensorAccessState& state, bool onlyIfChanged)
{
    if (generation < accessResultApplied_) {
        return false;
    }
    accessResultApplied_ = generation;
    if (state.kind() == SensorAccessState::Case::unavailable &&
        !(onlyIfChanged && state == access_.sensorAccessState())) {
        log(QStringLiteral("Sensor access: ") + QString::fromStdString(state.description()));
    }
    if (onlyIfChanged) {
        applySensorAccessStateIfChanged(state);
    } else {
        applySensorAccessState(state);
    }
    return true;
}

void AppModel::applySensorAccessFailure(const std::string& reason)
{
    applyAccessResult(++accessRequestsBegun_, SensorAccessState::unavailable(reason), false);
}

void AppModel::publishSensorAccessState(const SensorAccessState& state)
{
    const bool leavesReady = access_.sensorAccessState().kind() == SensorAccessState::Case::ready &&
                             state.kind() != SensorAccessState::Case::ready;
    access_.setSensorAccessState(state);
    if (leavesReady) {
        access_.setAutoConnectingDaemon(false);
    }
}

void AppModel::applySensorAccessState(const SensorAccessState& state)
{
    publishSensorAccessState(state);
    if (state.kind() == SensorAccessState::Case::requiresApproval) {
        startApprovalPolling();
    } else {
        stopApprovalPolling();
    }
    if (tests_.isRunning()) {
        updateRunningStatusMessage();
    }
}

void AppModel::applySensorAccessStateIfChanged(const SensorAccessState& state)
{
    if (state == access_.sensorAccessState()) {
        return;
    }
    applySensorAccessState(state);
}

void AppModel::updateRunningStatusMessage()
{
    const SensorAccessState& state = access_.sensorAccessState();
    QString message;
    switch (state.kind()) {
    case SensorAccessState::Case::standby: message = QStringLiteral("Stress test running."); break;
    case SensorAccessState::Case::requiresApproval:
        message = QStringLiteral(
            "Stress test running. Enable Kelvane in Login Items & Extensions to unlock clock "
            "and temperature telemetry.");
        break;
    case SensorAccessState::Case::ready:
        message = hasPrivilegedTelemetry()
                      ? QStringLiteral("Stress test running with privileged sensor telemetry.")
                      : QStringLiteral("Stress test running. Privileged sensor channel connected.");
        break;
    case SensorAccessState::Case::unavailable:
        message = QStringLiteral("Stress test running with base telemetry only. ") +
                  QString::fromStdString(state.reason().value_or(std::string()));
        break;
    }
    tests_.setStatusMessage(message);
}

void AppModel::refreshSensorAccessIfNeeded()
{
    if (access_.sensorAccessState().kind() != SensorAccessState::Case::requiresApproval) {
        return;
    }
    startAccessTask([this](platform::TaskContext task) { return runAccessRequest(std::move(task), false); });
}

void AppModel::requestSensorAccess()
{
    // Written directly: neither the polling nor the status text changes here.
    publishSensorAccessState(SensorAccessState::standby());
    startAccessTask([this](platform::TaskContext task) { return runAccessRequest(std::move(task), true); });
}

void AppModel::startApprovalPolling()
{
    if (approvalPollTimer_) {
        return;
    }
    log(QStringLiteral("Approval polling: started"));
    // Each firing only starts a task, so the timer is never torn down inside its own action.
    approvalPollTimer_ = std::make_unique<platform::RepeatingTimer>(*services_.scheduler, kApprovalPollInterval,
                                                                    [this] { pollApproval(); });
    approvalPollTimer_->start();
}

void AppModel::stopApprovalPolling()
{
    if (!approvalPollTimer_) {
        return;
    }
    approvalPollTimer_->stop();
    approvalPollTimer_.reset();
    log(QStringLiteral("Approval polling: stopped"));
}

void AppModel::pollApproval()
{
    startAccessTask([this](platform::TaskContext task) { return runApprovalPoll(std::move(task)); });
}

void AppModel::openLoginItemsSettings(platform::Workspace& workspace)
{
    const QUrl pane = platform::loginItemsSettingsURL();
    if (pane.isValid() && workspace.openURL(pane)) {
        return;
    }
    workspace.openURL(platform::systemSettingsApplicationURL());
}

void AppModel::openLoginItemsSettings()
{
    if (services_.workspace != nullptr) {
        openLoginItemsSettings(*services_.workspace);
    }
}
