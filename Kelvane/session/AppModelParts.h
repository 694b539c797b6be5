#pragma once

// The application's own parts of the model: the sensor access manager (with
// its daemon client and fallback collector), the sensor worker that shares
// the collector and fetches the daemon's samples through the manager, and
// the stress controller. Only the application shell and the tests and
// benchmarks that run the real parts include this header: the model itself
// knows the parts through their ports alone.

#include <optional>

#include "access/DirectSensorCollector.h"
#include "engines/StressServices.h"
#include "sampling/SensorWorker.h"
#include "session/AppModel.h"

namespace platform {
class AdminShell;
class Bundle;
class ServiceManager;
}  // namespace platform

struct AppModelPartsInputs {
    // Where every part writes its log lines.
    LogSink log;
    platform::PlatformServices platform;       // registry, sysctl, process information, engine activity
    const platform::Bundle* bundle = nullptr;  // the application bundle
    platform::ServiceManager* serviceManager = nullptr;
    platform::AdminShell* adminShell = nullptr;
    // Where the fallback collector's root program and files are; the build's by default.
    std::optional<DirectSensorCollector::Locations> collectorLocations;
    // What the worker calls for the daemon's newest sample on every tick; by
    // default a closure that holds the access manager and asks it (at most 1.5 s).
    SensorWorker::DaemonRawPlistProvider daemonRawPlistProvider;
    // The engines' services; by default the platform's processor count and
    // engine activity and the log above (when given, a null processor count
    // or engine activity still takes the platform's).
    std::optional<StressServices> stress;
};

// Every object the inputs point to must outlive the parts.
AppModel::Parts makeAppModelParts(const AppModelPartsInputs& inputs);

// A stress controller of its own behind the load port (the sensor probe
// makes one per phase).
std::unique_ptr<StressLoad> makeStressLoad(StressServices services);

// The real sensor worker behind a port made by makeAppModelParts(); null
// for any other implementation.
SensorWorker* sensorWorkerBehind(SensorSampling& sampling);
