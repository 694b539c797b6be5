// The application's parts behind the model's ports: the sensor worker, the
// sensor access manager with its fallback collector, and the stress
// controller. The adapters live here alone, so that the model's header
// reaches none of the engines, the daemon client or the collector.

#include "session/AppModelParts.h"

#include "engines/ModelPlacement.h"

#include "Platform/AdminShell.h"
#include "Platform/Bundle.h"
#include "Platform/ServiceManagement.h"
#include "access/SensorAccessManager.h"
#include "access/SensorDaemonClient.h"
#include "engines/StressController.h"
#include "session/ports/SensorAccessControl.h"
#include "session/ports/SensorSampling.h"
#include "session/ports/StressLoad.h"

namespace {

// The application's sensor worker behind the model's port.
class SensorWorkerSampling final : public SensorSampling {
public:
    // Takes sole ownership of the worker. The port's calls are passed straight on, so the worker
    // must not be null.
    explicit SensorWorkerSampling(std::unique_ptr<SensorWorker> worker)
        : worker_(std::move(worker))
    {}

    void start() override { worker_->start(); }
    void stop() override { worker_->stop(); }
    bool isTimerRunning() const override { return worker_->isTimerRunning(); }
    SensorSnapshot snapshot() const override { return worker_->snapshot(); }
    bool highFrequency() const override { return worker_->highFrequency(); }
    void setHighFrequency(bool value) override { worker_->setHighFrequency(value); }
    SensorInfo sensorInfo() const override { return makeSensorInfo(*worker_); }
    std::shared_ptr<SMCReader> smcReader() const override { return worker_->smcReader(); }

    // Not part of the port: sensorWorkerBehind() uses it to get from the interface back to the
    // real worker. The reference is valid only while this adapter lives.
    SensorWorker& worker() { return *worker_; }

private:
    std::unique_ptr<SensorWorker> worker_;
};

// The application's sensor access manager behind the model's port.
class SensorAccessManagerControl final : public SensorAccessControl {
public:
    // Shares the manager instead of owning it alone, because the worker's default plist provider
    // may hold it too.
    explicit SensorAccessManagerControl(std::shared_ptr<SensorAccessManager> manager)
        : manager_(std::move(manager))
    {}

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
        // Empty both when there is no collector and when the collector has no shell process, so
        // callers cannot tell the two apart. The monitor logs only whether a value is there.
        const auto& collector = manager_->directCollector();
        return collector ? collector->shellPID() : std::nullopt;
    }
    std::optional<std::filesystem::path> collectorOutputFile() const override
    {
        const auto& collector = manager_->directCollector();
        return collector ? collector->outputFileURL() : std::nullopt;
    }

private:
    std::shared_ptr<SensorAccessManager> manager_;
};

// The application's stress controller behind the model's port.
class StressControllerLoad final : public StressLoad {
public:
    explicit StressControllerLoad(StressServices services)
        : controller_(std::move(services))
    {}

    void prepareNeuralEngine(std::function<void(bool)> done) override
    {
        controller_.prepareNeuralEngine(std::move(done));
    }
    void prepareGPU(std::function<void()> done) override { controller_.prepareGPU(done); }
    void startNeuralEngine() override { controller_.startNeuralEngine(); }
    void startGPU() override { controller_.startGPU(); }
    void startCPU() override { controller_.startCPU(); }
    bool startAll() override { return controller_.startAll(); }
    void stopAll() override { controller_.stopAll(); }
    // Derived from the controller's worker list on each call, so there is no separate counter to
    // keep in step.
    int runningCPUWorkers() const override { return static_cast<int>(controller_.cpuWorkers().size()); }
    std::optional<std::uint64_t> neCompletedInferences() const override
    {
        // The engine may not exist yet or any more. The empty result is what makes
        // updateNEInferenceRate() clear the rate, whereas a 0 would be taken as a real count.
        if (const auto& engine = controller_.neEngine()) {
            return engine->completedInferences();
        }
        return std::nullopt;
    }
    std::optional<QString> modelPlacementSummary() const override { return controller_.modelPlacement()->summary(); }

private:
    StressController controller_;
};

}  // namespace

// Builds the parts from the bottom up: the collector first, then the manager and the worker that
// both use it, and last the stress services. The admin shell, the service manager, the bundle, the
// registry and sysctl are dereferenced here without a test, so they must be set. Process
// information and engine activity may be null.
AppModel::Parts makeAppModelParts(const AppModelPartsInputs& inputs)
{
    // One collector for both sides: the manager controls the same object whose data the worker
    // reads. Two separate collectors would leave the worker without what the manager started.
    auto collector = std::make_shared<DirectSensorCollector>(
        *inputs.adminShell, inputs.collectorLocations.value_or(DirectSensorCollector::defaultLocations()));
    // An approved daemon that does not run is started again through the
    // approval helper's start action (no password for the active session).
    platform::AdminShell* adminShell = inputs.adminShell;
    // The closure captures the shell pointer by value and not the inputs, which may be gone by the
    // time a daemon has to be started again.
    auto manager = std::make_shared<SensorAccessManager>(
        *inputs.serviceManager, inputs.bundle->bundlePath(), SensorDaemonClient::make(), collector, inputs.log,
        [adminShell] { return platform::DaemonApproval(*adminShell).startApproved(); });
    auto worker = std::make_unique<SensorWorker>(collector, *inputs.platform.ioRegistry, *inputs.platform.sysctl,
                                                 *inputs.bundle, inputs.log);
    // A given provider replaces the manager as the source of daemon samples, so the worker then
    // holds no reference to the manager.
    if (inputs.daemonRawPlistProvider) {
        worker->setDaemonRawPlistProvider(inputs.daemonRawPlistProvider);
    } else {
        // Captures a copy of the shared pointer, so moving `manager` into its adapter below does
        // not empty it, and the manager lives at least as long as this provider.
        worker->setDaemonRawPlistProvider([manager] { return manager->fetchLatestPlistSync(); });
    }
    // Given services are taken as a whole, including their own log. Only the two pointers tested
    // below are filled in from the platform when they are null.
    StressServices stress = inputs.stress.value_or(StressServices{.log = inputs.log});
    if (stress.processInfo == nullptr) {
        stress.processInfo = inputs.platform.processInfo;
    }
    if (stress.engineActivity == nullptr) {
        stress.engineActivity = inputs.platform.engineActivity;
    }
    return AppModel::Parts{
        .sensorWorker = std::make_unique<SensorWorkerSampling>(std::move(worker)),
        .sensorAccessManager = std::make_unique<SensorAccessManagerControl>(std::move(manager)),
        .stressController = std::make_unique<StressControllerLoad>(std::move(stress)),
    };
}

// Uses the services exactly as given: unlike makeAppModelParts(), it does not replace null
// pointers with the platform's.
std::unique_ptr<StressLoad> makeStressLoad(StressServices services)
{
    return std::make_unique<StressControllerLoad>(std::move(services));
}

SensorWorker* sensorWorkerBehind(SensorSampling& sampling)
{
    // The cast succeeds only for the adapter defined here, so a test double yields null. The
    // returned pointer stays owned by the adapter.
    auto* adapter = dynamic_cast<SensorWorkerSampling*>(&sampling);
    return adapter != nullptr ? &adapter->worker() : nullptr;
}
