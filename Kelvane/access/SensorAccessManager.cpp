/*
 * Tries the privileged daemon first and the prompting collector second, and turns the outcome into
 * a SensorAccessState or a bool. The asynchronous entry points run their Blocking forms through
 * runInBackground(); requestAccessBlocking() builds on setupDaemonBlocking(), which goes through
 * bundle, install, registration and approval before probeDaemon() sends a request. The connection
 * lives in the shared client, so a successful probe leaves it open for fetchLatestPlistSync()
 * until it is lost or stop() takes it. The background threads use this object's members, which is
 * why the destructor joins them.
 */
#include "access/SensorAccessManager.h"

#include <future>

#include "access/DirectSensorCollector.h"
#include "common/SensorAccessReasons.h"
#include "Platform/ServiceManagement.h"
#include "Platform/XPCConnection.h"

using telemox::SensorAccessState;

#ifndef KELVANE_BUNDLE_IDENTIFIER
#error "KELVANE_BUNDLE_IDENTIFIER must name the application's bundle identifier"
#endif

namespace {

SensorAccessState unavailable(const char* reason)
{
    return SensorAccessState::unavailable(reason);
}

QString text(const std::string& value)
{
    return QString::fromStdString(value);
}

// Why neither route could be had: the daemon's reason first, as the one the
// user can act on (install, register or start the daemon), then on a line of
// its own the fallback's, unless it only repeats the daemon's.
std::string bothReasons(const std::string& daemon, const std::string& fallback)
{
    std::string failed = "Sensor authorization failed: " + fallback;
    if (daemon.empty()) {
        return failed;
    }
    // A suffix test, because the daemon's reason may carry a prefix: "The sensor daemon could not
    // be started: X" with the fallback "X" stays one line. An empty fallback also matches and
    // leaves the daemon's reason alone.
    if (daemon.ends_with(fallback)) {
        return daemon;
    }
    return daemon + '\n' + failed;
}

}  // namespace

const std::string& SensorAccessManager::daemonMachServiceName()
{
    // Adjacent literals are joined here, so the macro must expand to a quoted string, not a bare
    // name.
    static const std::string name = KELVANE_BUNDLE_IDENTIFIER ".SensorDaemon";
    return name;
}

const std::string& SensorAccessManager::daemonPlistName()
{
    static const std::string name = daemonMachServiceName() + ".plist";
    return name;
}

SensorAccessManager::SensorAccessManager(platform::ServiceManager& serviceManager, std::filesystem::path bundlePath,
                                         std::shared_ptr<SensorDaemonClient> client,
                                         std::shared_ptr<DirectSensorCollector> directCollector, LogSink log,
                                         DaemonStarter startApprovedDaemon)
    : serviceManager_(serviceManager)
    , bundlePath_(std::move(bundlePath))
    , client_(std::move(client))
    , directCollector_(std::move(directCollector))
    , log_(std::move(log))
    , startApprovedDaemon_(std::move(startApprovedDaemon))
{}

std::optional<SensorDaemonError> SensorAccessManager::probeDaemon()
{
    // Does nothing when a connection already exists, so a repeated probe reuses it.
    client_->connect(daemonMachServiceName());
    // The probe: one request, whose sample is dropped. It also makes the
    // daemon start its powermetrics child.
    std::promise<std::optional<SensorDaemonError>> probe;
    auto outcome = probe.get_future();
    client_->fetchLatestPlist([&probe](const std::optional<SensorDaemonClient::Bytes>&,
                                       std::optional<SensorDaemonError> error) { probe.set_value(std::move(error)); });
    // Blocks until the completion has run. The client ends a fetch exactly once, at the latest at
    // its 2 s time-out, so the promise is set once and this wait is bounded.
    return outcome.get();
}

SensorAccessManager::~SensorAccessManager()
{
    std::vector<Background> running;
    {
        std::lock_guard guard(backgroundMutex_);
        // The threads are moved out so that the joins below run without the mutex, which could
        // otherwise be held for as long as an administrator prompt stays open.
        running.swap(background_);
    }
    for (auto& work : running) {
        work.thread.join();
    }
}

void SensorAccessManager::runInBackground(std::function<void()> work)
{
    // Shared between the thread and its entry, because entries move inside the vector while the
    // thread still has to reach its flag.
    auto finished = std::make_shared<std::atomic<bool>>(false);
    std::lock_guard guard(backgroundMutex_);
    // Threads that have ended are reaped at each new start, so the list does not grow with every
    // call. The flag is set after the work returns, so this join waits only for the thread's exit.
    // A joinable thread must be joined before its entry is erased, or std::terminate() is called.
    std::erase_if(background_, [](Background& entry) {
        if (!entry.finished->load()) {
            return false;
        }
        entry.thread.join();
        return true;
    });
    background_.push_back(Background{std::thread([work = std::move(work), finished] {
                                         work();
                                         finished->store(true);
                                     }),
                                     finished});
}

bool SensorAccessManager::runsFromAppBundle() const
{
    // "/Applications/Kelvane.app" passes; an empty path does not, nor does one with a trailing
    // slash, whose last component is empty.
    return bundlePath_.extension() == ".app";
}

bool SensorAccessManager::isDaemonEnabled() const
{
    return runsFromAppBundle() &&
           serviceManager_.daemonService(daemonPlistName())->status() == platform::ServiceStatus::enabled;
}

void SensorAccessManager::setupDaemon(std::function<void(SensorAccessState)> completion)
{
    runInBackground([this, completion = std::move(completion)] { completion(setupDaemonBlocking()); });
}

void SensorAccessManager::requestAccess(std::function<void(SensorAccessState)> completion)
{
    runInBackground([this, completion = std::move(completion)] { completion(requestAccessBlocking()); });
}

void SensorAccessManager::ensureTelemetryForReport(std::function<void(bool)> completion)
{
    runInBackground([this, completion = std::move(completion)] { completion(ensureTelemetryForReportBlocking()); });
}

SensorAccessState SensorAccessManager::setupDaemonBlocking()
{
    using platform::ServiceStatus;
    if (!runsFromAppBundle()) {
        return unavailable("Privileged daemon requires a bundled .app build.");
    }
    const auto service = serviceManager_.daemonService(daemonPlistName());
    // A missing piece of the install is named, not reported as a daemon
    // that does not answer.
    if (const std::string missing = service->missingPiece(); !missing.empty()) {
        return SensorAccessState::unavailable(missing);
    }
    ServiceStatus status = service->status();
    if (status == ServiceStatus::notRegistered || status == ServiceStatus::notFound) {
        if (const auto failure = service->registerService()) {
            // Registration can report an error while the service merely awaits approval, so the
            // status decides before the failure is reported.
            if (service->status() == ServiceStatus::requiresApproval) {
                return SensorAccessState::requiresApproval();
            }
            return SensorAccessState::unavailable("Daemon registration failed: " + failure->message);
        }
    }
    // Read again because registering may have changed it; the switch must not judge the earlier
    // value.
    status = service->status();
    switch (status) {
    case ServiceStatus::notRegistered: return unavailable("Daemon registration incomplete.");
    case ServiceStatus::requiresApproval: return SensorAccessState::requiresApproval();
    case ServiceStatus::notFound:
        return unavailable("Daemon not found. Move Kelvane to /Applications to use one-time authorization.");
    case ServiceStatus::enabled: break;
    default: return unavailable("Daemon in an unknown state.");
    }

    std::optional<SensorDaemonError> error = probeDaemon();
    // An approved daemon that nothing answers for (code 2: no one listens)
    // has ended, and without socket activation nothing starts it again: the
    // approval helper's start action does, once.
    if (error && error->code == 2 && startApprovedDaemon_) {
        log_(QStringLiteral("SensorAccess: daemon XPC probe failed: ") + text(error->localizedDescription));
        log_(QStringLiteral("SensorAccess: starting the approved daemon"));
        if (const auto failure = startApprovedDaemon_()) {
            log_(QStringLiteral("SensorAccess: the approved daemon could not be started: ") + text(failure->message));
            return SensorAccessState::unavailable("The sensor daemon could not be started: " + failure->message);
        }
        // connect() keeps an existing connection, so the old one must go before the second probe
        // can open a new one. It may already be gone, dropped by its own loss handler.
        if (const auto lost = client_->takeConnection()) {
            lost->invalidate();
        }
        error = probeDaemon();
    }
    // Holds the second probe's result when the daemon was started, otherwise the first one's.
    if (error) {
        log_(QStringLiteral("SensorAccess: daemon XPC probe failed: ") + text(error->localizedDescription));
        return unavailable("Daemon connection failed.");
    }
    return SensorAccessState::ready();
}

SensorAccessState SensorAccessManager::requestAccessBlocking()
{
    SensorAccessState state = setupDaemonBlocking();
    log_(QStringLiteral("SensorAccess: daemon setup → ") + text(state.description()));
    // Pending approval ends here as well as success, so the user is not given the collector's
    // prompt on top of the approval request.
    if (state.kind() == SensorAccessState::Case::requiresApproval || state.kind() == SensorAccessState::Case::ready) {
        return state;
    }

    log_(QStringLiteral("SensorAccess: falling back to DirectSensorCollector (AppleScript)"));
    const auto failure = directCollector_->start();
    if (!failure) {
        const auto output = directCollector_->outputFileURL();
        log_(QStringLiteral("SensorAccess: DirectSensorCollector running, plist=") +
             (output ? QString::fromStdString(output->string()) : QStringLiteral("nil")));
        return SensorAccessState::ready();
    }
    const std::string& description = failure->message;
    log_(QStringLiteral("SensorAccess: DirectSensorCollector failed: ") + text(description));
    // The search is case-sensitive, hence two spellings; "cancelled" and "Canceled" both match.
    // Code -128 counts as a dismissed prompt whatever its text says.
    if (description.find("cancel") != std::string::npos || description.find("Cancel") != std::string::npos ||
        failure->code == -128) {
        return unavailable(kSensorAuthorizationCanceledReason);
    }
    return SensorAccessState::unavailable(bothReasons(state.reason().value_or(std::string()), description));
}

bool SensorAccessManager::ensureTelemetryForReportBlocking()
{
    // An existing connection is taken as enough here, without a probe.
    if (client_->hasConnection() || directCollector_->isRunning()) {
        return true;
    }
    // isDaemonEnabled() comes first because setupDaemonBlocking() would register a missing daemon,
    // which a report must not cause. Any state but ready moves on to the collector.
    if (isDaemonEnabled() && setupDaemonBlocking() == SensorAccessState::ready()) {
        return true;
    }
    const auto failure = directCollector_->start();
    if (!failure) {
        return true;
    }
    log_(QStringLiteral("SensorAccess: report without powermetrics — ") + text(failure->message));
    return false;
}

std::optional<std::vector<std::uint8_t>> SensorAccessManager::fetchLatestPlistSync()
{
    return client_->fetchLatestPlistSync();
}

void SensorAccessManager::stop()
{
    // The connection leaves the client before it is invalidated, so the client's lock is free when
    // the invalidation handler asks for it, and that handler finds nothing of its own left to
    // drop.
    if (const auto connection = client_->takeConnection()) {
        connection->invalidate();
    }
    directCollector_->stop();
}
