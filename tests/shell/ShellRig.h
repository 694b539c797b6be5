#pragma once

// The application shell on fakes and virtual time: the application model of
// AppModelRig (made supported by an SMC and a sensor profile for its chip, or
// left without an SMC), a required-update gate and a self-update framework
// the test drives, and the delegate's log steps collected in the model's log.
// The update module's windows come from real UpdateServices over a bundle
// without an update feed; useUpdateModule() puts its real gate and updater
// behind the shell too, over a bundle with a feed and a status server that
// answers with the document the test sets. The windows name a Mac by the
// catalogue of the build's own bundle, as the application does by its own.

#include <QStringList>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

#include "AppModelRig.h"
#include "diagnostics/SensorDiagnosticsServices.h"
#include "FakeSmc.h"
#include "shell/KelvaneApp.h"
#include "shell/UpdateModulePorts.h"
#include "shell/UpdatePorts.h"
#include "TestBundle.h"
#include "updates/UpdateServices.h"
#include "WidgetApplication.h"

// A gate whose launch check ends when the test says so.
class FakeUpdateGate final : public UpdateGatePort {
public:
    void start(std::function<void()> done) override
    {
        ++starts;
        if (answersAtOnce) {
            done();
        } else {
            pending = std::move(done);
        }
    }
    bool isUpdateRequired() const override { return required; }

    // The launch check ends, with or without a required update.
    void finish(bool updateRequired)
    {
        if (updateRequired != required) {
            required = updateRequired;
            emit requiredChanged();
        }
        if (auto done = std::exchange(pending, nullptr)) {
            done();
        }
    }

    bool answersAtOnce = true;
    bool required = false;
    int starts = 0;
    std::function<void()> pending;
};

class FakeSelfUpdater final : public SelfUpdater {
public:
    bool hasController() const override { return controller; }
    bool started() const override { return starts > 0; }
    void startUpdater() override { ++starts; }
    void checkForUpdates() override { ++checks; }

    bool controller = false;
    int starts = 0;
    int checks = 0;
};

// The status server: every request gets the body set here with 200, or 404
// without one.
class StatusWebClient final : public WebClient {
public:
    void send(const WebRequest& request, Completion completion) override
    {
        requests.push_back(request.url);
        completion(body.isEmpty() ? WebResponse{.statusCode = 404} : WebResponse{.statusCode = 200, .body = body});
    }

    QByteArray body;
    std::vector<QUrl> requests;
};

// The sensor-report service: answers every request at once with one status,
// or holds the answers while `hold` is set.
class AnsweringWebClient final : public WebClient {
public:
    void send(const WebRequest& request, Completion completion) override
    {
        requests.push_back(request);
        if (hold) {
            held.push_back(std::move(completion));
        } else {
            completion(WebResponse{.statusCode = status});
        }
    }
    int status = 200;
    bool hold = false;
    std::vector<WebRequest> requests;
    std::vector<Completion> held;
};

class ShellRig {
public:
    static constexpr const char* sessionEnd = "=== Session End ===";

    // supportedChip: the SMC answers and the chip has a sensor profile.
    explicit ShellRig(bool supportedChip = true)
    {
        ensureWidgetApplication();
        modelRig.webClient = &web;
        if (supportedChip) {
            smc.setFloat("Tp01", 55.0F);
            modelRig.registry.addSmc(smc);
            std::ofstream(modelRig.bundle.bundlePath() / "Contents" / "Resources" / "sensor_profiles.json")
                << R"({"Virtual SoC": {"eCoreKeys": ["Te01"], "pCoreKeys": ["Tp01"], "gpuKeys": ["Tg01"], "packageKeys": ["TCMz"]}})";
        }
        modelRig.make();
    }

    ~ShellRig()
    {
        app.reset();
        moduleGate.reset();
        updates.reset();
    }

    AppModel& model() { return *modelRig.model; }
    ManualScheduler& scheduler() { return modelRig.scheduler; }
    QStringList& log() { return modelRig.logLines; }

    // The real gate and updater of the update module behind the shell, for a
    // bundle of this build with an https update feed (no key: no updater).
    void useUpdateModule(const std::string& build)
    {
        const auto path = modelRig.folder.path() / "Updating.app";
        writeTestBundle(path, {});
        std::ofstream(path / "Contents" / "Info.plist")
            << R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict>)"
               "<key>CFBundleShortVersionString</key><string>1.2</string>"
               "<key>CFBundleVersion</key><string>" +
                   build +
                   "</string>"
                   "<key>UpdateFeedURL</key><string>https://updates.kelvane.invalid/feed.xml</string></dict></plist>";
        updateBundle = platform::Bundle(path);
        makeUpdates();
        moduleGate = std::make_unique<UpdateModuleGate>(updates->gate);
        moduleUpdater = std::make_unique<UpdateModuleUpdater>(updates->updater);
    }

    KelvaneApp& make()
    {
        if (!updates) {
            makeUpdates();
        }
        app = std::make_unique<KelvaneApp>(KelvaneApp::Services{
            .model = &model(),
            .scheduler = &scheduler(),
            .updateGate = moduleGate ? static_cast<UpdateGatePort*>(moduleGate.get()) : &gate,
            .updater = moduleUpdater ? static_cast<SelfUpdater*>(moduleUpdater.get()) : &updater,
            .updates = updates.get(),
            .delegate = {.startSessionLog = [this] { log().append(QStringLiteral("=== Kelvane Session Start ===")); },
                         .log = [this](const QString& line) { log().append(line); },
                         .removeStaleFiles = [this] { log().append(QStringLiteral("(stale files removed)")); },
                         .endSessionLog = [this] { log().append(QString::fromLatin1(sessionEnd)); }},
            .exitEventLoop = [this] { ++eventLoopExits; },
            .settings = settings,
            .build = build,
            .reports = reportServices(),
            .modelLookup = modelLookup,
            .trayAvailable = false,
            .diagnostics = &diagnostics,
        });
        return *app;
    }

    // Launches and runs what is due now.
    KelvaneApp& launch()
    {
        make().launch();
        scheduler().runPending();
        return *app;
    }

    // Starts a recorded test and lets it reach recording (the load runs).
    void startRunningTest()
    {
        modelRig.worker->setSnapshot(Snapshots::loaded());
        modelRig.setNeuralEngineUnitOn(true);
        model().startTest();
        scheduler().runPending();
        scheduler().advance(std::chrono::milliseconds(500));
    }

    // The history and report windows over the model's store, the rig's save
    // panel, workspace and clock, and the report web client the test sets.
    ReportWindowServices reportServices()
    {
        return ReportWindowServices{.historyStore = modelRig.services().historyStore,
                                    .webClient = reportWebClient,
                                    .webServiceBaseURL = reportServiceURL,
                                    .workspace = &modelRig.workspace,
                                    .savePanel = &modelRig.savePanel,
                                    .clock = &scheduler().clock(),
                                    .log = [this](const QString& line) { log().append(line); },
                                    .allowLoopbackHTTPForTesting = true};
    }

    void makeUpdates()
    {
        updates =
            std::make_unique<UpdateServices>(&updateBundle, scheduler(), scheduler().clock(), statusServer,
                                             modelRig.workspace, [this](const QString& line) { log().append(line); });
    }

    int count(const QString& line) const { return int(modelRig.logLines.count(line)); }
    qsizetype indexOf(const QString& line) const { return modelRig.logLines.indexOf(line); }

    AnsweringWebClient web;
    AppModelRig modelRig;
    // The probe loads nothing; the dump reads the fake registry.
    SensorDiagnosticsServices diagnostics{
        .scheduler = &modelRig.scheduler,
        .makeLoad = [] { return std::make_unique<FakeStressLoad>(); },
        .dump = {.ioRegistry = &modelRig.registry, .clock = &modelRig.scheduler.clock()},
        .savePanel = &modelRig.savePanel,
        .log = [this](const QString& line) { modelRig.logLines.append(line); },
    };
    FakeSmc smc;
    FakeUpdateGate gate;
    FakeSelfUpdater updater;
    platform::Bundle updateBundle = modelRig.bundle;
    StatusWebClient statusServer;
    std::unique_ptr<UpdateServices> updates;
    std::unique_ptr<UpdateModuleGate> moduleGate;
    std::unique_ptr<UpdateModuleUpdater> moduleUpdater;
    QSettings* settings = nullptr;
    QString build;  // the running build; none by default
    WebClient* reportWebClient = nullptr;
    std::function<std::optional<MacModelEntry>(const QString& model)> modelLookup = [](const QString& model) {
        return MacModelEntry::lookup(model, platform::Bundle(KELVANE_TEST_BUNDLE_DIR));
    };
    QUrl reportServiceURL = QUrl(QStringLiteral("https://service.kelvane.invalid"));
    int eventLoopExits = 0;
    std::unique_ptr<KelvaneApp> app;
};
