#include "session/AppModelParts.h"

#include "Platform/AdminShell.h"
#include "Platform/Bundle.h"
#include "Platform/ServiceManagement.h"
#include "session/SensorAccessControl.h"
#include "access/SensorDaemonClient.h"

AppModel::Parts makeAppModelParts(const AppModelPartsInputs& inputs)
{
    auto collector = std::make_shared<DirectSensorCollector>(
        *inputs.adminShell, inputs.collectorLocations.value_or(DirectSensorCollector::defaultLocations()));
    auto manager = std::make_shared<SensorAccessManager>(*inputs.serviceManager, inputs.bundle->bundlePath(),
                                                         SensorDaemonClient::make(), collector);
    auto worker = std::make_unique<SensorWorker>(collector, *inputs.platform.ioRegistry, *inputs.platform.sysctl,
                                                 *inputs.bundle);
    if (inputs.daemonRawPlistProvider) {
        worker->setDaemonRawPlistProvider(inputs.daemonRawPlistProvider);
    } else {
        worker->setDaemonRawPlistProvider([manager] { return manager->fetchLatestPlistSync(); });
    }
    StressServices stress = inputs.stress;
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
