#pragma once

// The application model on fakes and virtual time: the fake machine, a fake sensor worker,
// access manager and load generators, a recording display-awake service and
// workspace, and a real history store in a temporary folder. Log lines of
// the model, the power repair and the store are collected in `logLines`.

#include <QStringList>

#include <gtest/gtest.h>

#include <memory>

#include "session/AppModel.h"
#include "AppModelTestAccess.h"
#include "FakeMachine.h"
#include "FakeSavePanel.h"
#include "FakeSensorAccess.h"
#include "FakeSensorWorker.h"
#include "FakeStressLoad.h"
#include "ManualScheduler.h"
#include "RecordingDisplayAwake.h"
#include "RecordingWorkspace.h"
#include "TemporaryDirectory.h"
#include "TestBundle.h"

class AppModelRig : public FakeMachine {
public:
    AppModelRig()
    {
        sysctl.setString("hw.model", "VirtualMac1,1");
        sysctl.setString("machdep.cpu.brand_string", "Apple Virtual SoC");
        process.processorCount = 8;
        neuralEngineUnit = registry.addService("H11ANEIn");
        setNeuralEngineUnitOn(false);
    }

    void setNeuralEngineUnitOn(bool on) { setDevicePowerState(neuralEngineUnit, on ? 4 : 0); }

    AppModel::Services services()
    {
        const auto home = folder.path();
        AppModel::Services services{
            .platform = platformServices(),
            .bundle = &bundle,
            .scheduler = &scheduler,
            .clock = &scheduler.clock(),
            .displayAwake = &awake,
            .webClient = webClient,
            .savePanel = &savePanel,
            .workspace = &workspace,
            .historyStore = TestHistoryStore(TestHistoryStore::Services{
                .resultsDirectory = [home] { return home / "results"; },
                .runLogDirectory = [home] { return home / "logs"; },
                .now = [this] { return scheduler.clock().now(); },
                .bundleInfoString = [](const char*) { return std::optional<QString>(QStringLiteral("1.0")); },
                .rootFileSystemSize = [] { return std::optional<std::int64_t>(500'000'000'000); },
                .neuralEngineCores = [](const QString&) { return std::optional<int>(16); },
                .log = [this](const QString& line) { logLines.append(line); },
            }),
            .webServiceBaseURL = webServiceBaseURL,
            .log = [this](const QString& line) { logLines.append(line); },
            .gpuDeviceName = [] { return QStringLiteral("Test GPU"); },
        };
        return services;
    }

    // Makes the model; the fakes stay reachable through the raw pointers.
    AppModel& make()
    {
        auto workerPart = std::make_unique<FakeSensorWorker>();
        auto accessPart = std::make_unique<FakeSensorAccess>();
        auto loadPart = std::make_unique<FakeStressLoad>();
        worker = workerPart.get();
        access = accessPart.get();
        load = loadPart.get();
        model = std::make_unique<AppModel>(services(), AppModel::Parts{.sensorWorker = std::move(workerPart),
                                                                       .sensorAccessManager = std::move(accessPart),
                                                                       .stressController = std::move(loadPart)});
        return *model;
    }

    // Starts a recorded test on a machine that reads `ramp` and lets it reach
    // full load and begin recording.
    void startRecordedTest(const SensorSnapshot& ramp)
    {
        worker->setSnapshot(ramp);
        setNeuralEngineUnitOn(true);
        model->startTest();
        scheduler.runPending();
        scheduler.advance(std::chrono::milliseconds(500));
    }

    // The lines logged that begin with the prefix.
    QStringList linesStartingWith(const QString& prefix) const
    {
        QStringList found;
        for (const QString& line : logLines) {
            if (line.startsWith(prefix)) {
                found.append(line);
            }
        }
        return found;
    }

    std::vector<std::filesystem::path> storedReports() const
    {
        std::vector<std::filesystem::path> files;
        const auto results = folder.path() / "results";
        if (std::filesystem::exists(results)) {
            for (const auto& entry : std::filesystem::directory_iterator(results)) {
                files.push_back(entry.path());
            }
        }
        return files;
    }

    ManualScheduler scheduler;
    TemporaryDirectory folder;
    platform::Bundle bundle = writeTestBundle(folder.path() / "Test.app", {});
    RecordingDisplayAwake awake;
    RecordingWorkspace workspace;
    FakeSavePanel savePanel;
    WebClient* webClient = nullptr;
    QUrl webServiceBaseURL = QUrl(QStringLiteral("https://service.kelvane.invalid"));
    QStringList logLines;
    FakeIoRegistry::ServiceId neuralEngineUnit = 0;

    FakeSensorWorker* worker = nullptr;
    FakeSensorAccess* access = nullptr;
    FakeStressLoad* load = nullptr;
    std::unique_ptr<AppModel> model;
};

// Snapshots as the sensor worker would publish them.
namespace Snapshots {

inline CPUClusterSample cluster(const char* name, bool efficiency, double frequencyGHz, int cores, int firstCore = 0,
                                double downRatio = 0.1)
{
    CPUClusterSample result{
        .name = QString::fromLatin1(name), .isEfficiency = efficiency, .frequencyGHz = frequencyGHz};
    for (int core = 0; core < cores; ++core) {
        result.cores.push_back(CPUCoreSample{
            .coreIndex = firstCore + core, .frequencyGHz = frequencyGHz, .idleRatio = 0.05, .downRatio = downRatio});
    }
    return result;
}

// A fully loaded machine: clusters at the given frequencies, GPU and Neural
// Engine power, temperatures and a raw sample.
inline SensorSnapshot loaded(double performanceGHz = 3.2, double efficiencyGHz = 2.4, double gpuGHz = 1.4)
{
    SensorSnapshot snapshot;
    snapshot.clusters = {cluster("E-Cluster", true, efficiencyGHz, 4),
                         cluster("P-Cluster", false, performanceGHz, 4, 4)};
    snapshot.gpuFrequencyGHz = gpuGHz;
    snapshot.cpuPowerWatts = 20;
    snapshot.gpuPowerWatts = 9.5;
    snapshot.nePowerWatts = 2.5;
    snapshot.thermalPressure = QStringLiteral("Nominal");
    snapshot.temperatures = TemperatureReading{.eCoreAvg = 60, .pCoreAvg = 80, .gpuAvg = 70, .packageTemp = 85};
    snapshot.neUnitStates = {true, true};
    snapshot.rawDict = QVariantMap{{QStringLiteral("processor"), QVariantMap{}}};
    snapshot.source = QStringLiteral("daemon");
    return snapshot;
}

}  // namespace Snapshots
