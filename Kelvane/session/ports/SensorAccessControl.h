#pragma once

// What the application model asks of the sensor access manager: whether the
// daemon is already approved, the daemon set-up and the full access request
// (each ending in a SensorAccessState, delivered once from another thread),
// the preparation of telemetry for a sensor report, the stop, and the state of
// the fallback collector for the watchdog's log line. The real manager stands
// behind it in the application; the model's tests give it a fake.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

#include "Telemox/SensorAccessState.h"

class SensorAccessControl {
public:
    using StateCompletion = std::function<void(telemox::SensorAccessState)>;

    virtual ~SensorAccessControl() = default;

    virtual bool isDaemonEnabled() const = 0;
    // Registers the daemon when needed and connects when it is enabled.
    virtual void setupDaemon(StateCompletion completion) = 0;
    // The daemon first, else the administrator fallback.
    virtual void requestAccess(StateCompletion completion) = 0;
    // Makes sure some privileged source runs, for a sensor report.
    virtual void ensureTelemetryForReport(std::function<void(bool)> completion) = 0;
    // Closes the daemon connection and stops the fallback collector.
    virtual void stop() = 0;

    // The fallback collector's loop process, read under the collector's lock.
    virtual std::optional<std::int32_t> collectorShellPID() const = 0;
    // The fallback collector's output file, read under the collector's lock.
    virtual std::optional<std::filesystem::path> collectorOutputFile() const = 0;
};
