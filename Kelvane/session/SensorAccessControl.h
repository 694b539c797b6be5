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

#include <memory>

#include "access/DirectSensorCollector.h"
#include "access/SensorAccessManager.h"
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

// The application's sensor access manager behind the model's interface.
class SensorAccessManagerControl final : public SensorAccessControl {
public:
    explicit SensorAccessManagerControl(std::shared_ptr<SensorAccessManager> manager) : manager_(std::move(manager)) {}

    bool isDaemonEnabled() const override { return manager_->isDaemonEnabled(); }
    void setupDaemon(StateCompletion completion) override { manager_->setupDaemon(std::move(completion)); }
    void requestAccess(StateCompletion completion) override { manager_->requestAccess(std::move(completion)); }
    void ensureTelemetryForReport(std::function<void(bool)> completion) override
    {
        manager_->ensureTelemetryForReport(std::move(completion));
    }
    void stop() override { manager_->stop(); }
    std::optional<std::int32_t> collectorShellPID() const override
    {
        const auto& collector = manager_->directCollector();
        return collector ? collector->shellPID() : std::nullopt;
    }
    std::optional<std::filesystem::path> collectorOutputFile() const override
    {
        const auto& collector = manager_->directCollector();
        return collector ? collector->outputFileURL() : std::nullopt;
    }

    const std::shared_ptr<SensorAccessManager>& manager() const { return manager_; }

private:
    std::shared_ptr<SensorAccessManager> manager_;
};
