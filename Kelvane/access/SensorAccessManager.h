#pragma once

// SensorAccessManager: decides how the application reaches privileged
// powermetrics data and reports the outcome as a SensorAccessState. First
// choice is the privileged daemon: registered with the service manager,
// approved by an administrator, reached over its connection and proved with
// one request. When the daemon cannot serve, the fallback collector runs the
// root sampling loop after the administrator prompt. The manager also serves
// the daemon's latest sample to the sensor worker, bounded at 1.5 s, and stops
// both channels when the application model stops.
//
// Threads: setupDaemon(), requestAccess() and ensureTelemetryForReport() run
// on a thread of their own and hand their result to the completion there, so
// the GUI thread never waits (the application model awaits them with
// `co_await ctx.result<SensorAccessState>(...)`). Their ...Blocking() forms do
// the same work on the calling thread. fetchLatestPlistSync() runs on the
// sensor worker's thread. The manager holds no lock of its own; it takes the
// client's or the collector's only to read or take a field.

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "access/SensorDaemonClient.h"
#include "common/LogSink.h"
#include "Platform/PlatformError.h"
#include "Telemox/SensorAccessState.h"

namespace platform {
class ServiceManager;
}

class DirectSensorCollector;

class SensorAccessManager {
public:
    // The daemon's service name: the bundle identifier (the vendor prefix, a
    // build setting, and ".Kelvane") followed by ".SensorDaemon".
    static const std::string& daemonMachServiceName();
    // Its launch property list: the service name followed by ".plist".
    static const std::string& daemonPlistName();

    // Starts the approved daemon when it does not run: nothing when it runs
    // afterwards, else why not. Blocks; runs on the manager's background
    // threads.
    using DaemonStarter = std::function<std::optional<platform::PlatformError>()>;

    // `bundlePath` is the main bundle's folder (empty without one). The
    // service manager must outlive the manager; the client and the collector
    // are shared (the sensor worker holds the same collector). The starter,
    // when given, is tried once when an enabled daemon cannot be reached:
    // without socket activation nothing else starts it after a restart. When
    // it fails, its reason is the set-up's.
    SensorAccessManager(platform::ServiceManager& serviceManager, std::filesystem::path bundlePath,
                        std::shared_ptr<SensorDaemonClient> client,
                        std::shared_ptr<DirectSensorCollector> directCollector, LogSink log,
                        DaemonStarter startApprovedDaemon = {});
    // Waits for the operations still running. An administrator prompt that
    // is still open should be ended first (PkexecAdminShell::cancelAll()).
    ~SensorAccessManager();

    SensorAccessManager(const SensorAccessManager&) = delete;
    SensorAccessManager& operator=(const SensorAccessManager&) = delete;

    // The application runs from a ".app" bundle and the service manager
    // reports the daemon enabled. Registers nothing, logs nothing.
    bool isDaemonEnabled() const;

    // Registers the daemon when needed and connects to it when enabled.
    // Never standby.
    void setupDaemon(std::function<void(telemox::SensorAccessState)> completion);
    // The daemon first, else the fallback collector (the administrator
    // prompt). Never standby. When both fail, the reason holds the daemon's
    // reason and, on a second line, the fallback's ("Sensor authorization
    // failed: ..."), unless that only repeats the daemon's; a dismissed
    // prompt is the cancel's reason alone.
    void requestAccess(std::function<void(telemox::SensorAccessState)> completion);
    // Makes sure some privileged source runs: true when afterwards a daemon
    // connection exists or the collector's loop runs.
    void ensureTelemetryForReport(std::function<void(bool)> completion);

    telemox::SensorAccessState setupDaemonBlocking();
    telemox::SensorAccessState requestAccessBlocking();
    bool ensureTelemetryForReportBlocking();

    // The daemon's newest sample bytes: nothing at once without a connection,
    // otherwise within 1.5 s. Blocks: for the sensor worker's thread only.
    std::optional<std::vector<std::uint8_t>> fetchLatestPlistSync();

    // Closes the daemon connection and stops the collector.
    void stop();

    const std::shared_ptr<SensorDaemonClient>& client() const { return client_; }
    const std::shared_ptr<DirectSensorCollector>& directCollector() const { return directCollector_; }

private:
    bool runsFromAppBundle() const;
    // Connects when needed and sends one request, whose sample is dropped.
    std::optional<SensorDaemonError> probeDaemon();
    // Runs the work on a thread of its own, joined by the destructor.
    void runInBackground(std::function<void()> work);

    platform::ServiceManager& serviceManager_;
    std::filesystem::path bundlePath_;
    std::shared_ptr<SensorDaemonClient> client_;
    std::shared_ptr<DirectSensorCollector> directCollector_;
    LogSink log_;
    DaemonStarter startApprovedDaemon_;

    struct Background {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> finished;
    };
    std::mutex backgroundMutex_;  // guards background_: the operations' threads
    std::vector<Background> background_;
};
