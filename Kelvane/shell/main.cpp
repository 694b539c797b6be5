// The application's entry, composition only: makes sure this is the one
// running application (a second launch brings the running one forward and
// exits), builds the platform services over the virtual SoC, the scheduler of
// the GUI thread, the one AppModel and the update module, and hands them to
// KelvaneApp, whose one quit path ends them in order on every way the process
// quits (the main window closed, the Quit command, SIGTERM, SIGINT or SIGHUP).

#include <QApplication>
#include <QMessageBox>
#include <QSettings>
#include <QSocketNotifier>

#include <cstdio>
#include <functional>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

#include "session/AppModel.h"
#include "session/AppModelParts.h"
#include "access/DaemonApprovalStep.h"
#include "access/DirectSensorCollector.h"
#include "engines/EngineThreads.h"
#include "engines/GPUStressEngine.h"
#include "Platform/AdminShell.h"
#include "Platform/Bundle.h"
#include "Platform/PrivilegedPrograms.h"
#include "access/MemoryPurge.h"
#include "Platform/DisplayAwake.h"
#include "Platform/LinuxPlatform.h"
#include "Platform/QtScheduler.h"
#include "Platform/SavePanel.h"
#include "Platform/ServiceManagement.h"
#include "Platform/WindowColours.h"
#include "Platform/Workspace.h"
#include "common/SessionLog.h"
#include "common/SettingsFormat.h"
#include "diagnostics/SensorDiagnosticsServices.h"
#include "web/WebClient.h"
#include "shell/KelvaneApp.h"
#include "shell/MachineDescription.h"
#include "shell/SingleInstance.h"
#include "shell/UpdateModulePorts.h"
#include "ui/Symbols.h"
#include "updates/UpdateServices.h"

namespace {

int quitSignalPipe[2] = {-1, -1};
std::function<void()> quitOnSignal;

void forwardQuitSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(quitSignalPipe[1], &byte, 1);
}

// SIGTERM, SIGINT and SIGHUP quit like the Quit command does.
// SIGHUP counts too: a closed terminal sends it, and a session that ends
// sends it right after SIGTERM, before the event loop has seen the first.
void quitOnSignals(QApplication& application)
{
    if (::pipe2(quitSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        return;
    }
    auto* notifier = new QSocketNotifier(quitSignalPipe[0], QSocketNotifier::Read, &application);
    QObject::connect(notifier, &QSocketNotifier::activated, &application, [] {
        char bytes[16];
        while (::read(quitSignalPipe[0], bytes, sizeof bytes) > 0) {
        }
        if (quitOnSignal) {
            quitOnSignal();
        }
    });
    struct sigaction action {};
    action.sa_handler = forwardQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGHUP, &action, nullptr);
}

// What keeps the application from starting, said where the user looks: on
// stderr, in the session log and, on a screen, in a dialog. Returns the
// exit status.
int refuseToStart(const QString& reason, const platform::Bundle* bundle)
{
    std::fprintf(stderr, "%s\n", reason.toLocal8Bit().constData());
    startSessionLog(SessionLogIdentity{.bundle = bundle});
    sessionLog(reason);
    endSessionLog();
    const QString platform = QGuiApplication::platformName();
    if (platform != QLatin1String("offscreen") && platform != QLatin1String("minimal")) {
        QMessageBox box(QMessageBox::Critical, QStringLiteral("Kelvane"), reason, QMessageBox::Ok);
        box.setTextFormat(Qt::PlainText);
        box.exec();
    }
    return 1;
}

}  // namespace

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Kelvane"));
    QApplication::setOrganizationName(QStringLiteral("Kelvane"));
    QApplication::setWindowIcon(Symbols::applicationImage());
    // Every window draws with the screen's colours, also where no window
    // manager puts a window's own colormap in force.
    const platform::WindowColours windowColours;
    // Only the quit path ends the application, not the last window closing.
    QApplication::setQuitOnLastWindowClosed(false);
    const auto bundle = platform::Bundle::main();
    if (!bundle) {
        // Only the application bundle holds the resources.
        return refuseToStart(QStringLiteral("Kelvane cannot start: its application bundle cannot be found."), nullptr);
    }
    // The installed desktop entry is named after the bundle identifier.
    QGuiApplication::setDesktopFileName(QString::fromStdString(bundle->bundleIdentifier().value_or(std::string())));
    SingleInstance instance(SingleInstance::defaultPlace());
    if (!instance.claim()) {
        return 0;  // the running application comes forward instead
    }

    auto description = MachineDescription::choose(platform::VirtualSocDescriptor::fromBundle(*bundle),
                                                  &platform::VirtualSocDescriptor::builtIn);
    if (!description.descriptor) {
        return refuseToStart(description.failure, &*bundle);
    }
    platform::LinuxPlatform machine(std::move(*description.descriptor));
    // The session log starts with the launch (KelvaneApp); lines before it are dropped.
    const LogSink log = sessionLogSink();

    platform::QtScheduler scheduler;
    platform::SystemClock clock;
    platform::LinuxDisplayAwake displayAwake([log](const QString& line) { log(line); });
    NetworkWebClient webClient;
    platform::FileDialogSavePanel savePanel;
    platform::PkexecAdminShell adminShell;
    platform::LinuxServiceManager serviceManager(
        platform::LinuxServiceManager::defaultConfiguration(bundle->bundlePath()));
    DaemonApprovalStep approvalStep(adminShell, log);
    // "Purge RAM": one run at a time; the quit path's cancelAll() ends a prompt still open.
    MemoryPurge memoryPurge(adminShell, platform::PrivilegedPrograms::memoryPurge(),
                            [&adminShell] { adminShell.cancelAll(); });
    platform::DesktopWorkspace workspace;
    workspace.setPaneHandler(platform::loginItemsSettingsURL(), [&approvalStep] { return approvalStep.show(); });

    const platform::PlatformServices services = machine.services();
    const TestHistoryStore historyStore(TestHistoryStore::Services::standard(log));
    // What an earlier run killed in the middle of a save left behind.
    historyStore.removeAbandonedTemporaries();
    AppModel model(AppModel::Services{.platform = services,
                                      .bundle = &*bundle,
                                      .scheduler = &scheduler,
                                      .clock = &clock,
                                      .displayAwake = &displayAwake,
                                      .webClient = &webClient,
                                      .savePanel = &savePanel,
                                      .workspace = &workspace,
                                      .historyStore = historyStore,
                                      .log = log,
                                      .gpuDeviceName = [] { return gpuDeviceName(); }},
                   makeAppModelParts(AppModelPartsInputs{.log = log,
                                                         .platform = services,
                                                         .bundle = &*bundle,
                                                         .serviceManager = &serviceManager,
                                                         .adminShell = &adminShell}));
    // A failed approval says why on the access card, instead of a wait for an approval that will not come.
    approvalStep.setOnFailure([&model](const std::string& reason) {
        QMetaObject::invokeMethod(
            &model, [&model, reason] { model.applySensorAccessFailure(reason); }, Qt::QueuedConnection);
    });

    // The sensor probe loads the machine with stress controllers of its own.
    const SensorDiagnosticsServices diagnostics{
        .scheduler = &scheduler,
        .makeLoad =
            [services, log] {
                return makeStressLoad(StressServices{
                    .processInfo = services.processInfo, .engineActivity = services.engineActivity, .log = log});
            },
        .dump = {.ioRegistry = services.ioRegistry, .bundle = &*bundle, .clock = &clock},
        .savePanel = &savePanel,
        .log = log,
    };

    // The update feed and its key come from the bundle's Info.plist.
    UpdateServices updates(&*bundle, scheduler, clock, webClient, workspace, [log](const QString& line) { log(line); });
    UpdateModuleGate updateGate(updates.gate);
    UpdateModuleUpdater updater(updates.updater);
    QSettings settings(SettingsFormat::ini(), QSettings::UserScope, QStringLiteral("Kelvane"),
                       QStringLiteral("Kelvane"));
    const SessionLogIdentity identity{
        .bundle = &*bundle, .sysctl = &machine.sysctl(), .processInfo = &machine.processInfo()};
    KelvaneApp app(KelvaneApp::Services{
        .model = &model,
        .scheduler = &scheduler,
        .updateGate = &updateGate,
        .updater = &updater,
        .updates = &updates,
        .delegate = {.startSessionLog = [&identity] { startSessionLog(identity); },
                     .log = [log](const QString& line) { log(line); },
                     .removeStaleFiles = [] { DirectSensorCollector::removeStaleFiles(); },
                     .endSessionLog = [] { endSessionLog(); }},
        // Every load, helper and prompt thread ends before the services above go.
        .stopAllWork =
            [&] {
                model.stopAllTasks();
                adminShell.cancelAll();
                approvalStep.join();
                EngineThreads::shared().shutdown();
            },
        .settings = &settings,
        .build = QString::fromStdString(bundle->infoString("CFBundleVersion").value_or(std::string())),
        .purgeMemory = [&memoryPurge] { memoryPurge.start(); },
        .reports = {.historyStore = historyStore,
                    .webClient = &webClient,
                    .workspace = &workspace,
                    .savePanel = &savePanel,
                    .clock = &clock,
                    .log = log},
        .diagnostics = &diagnostics,
    });
    quitOnSignal = [&app] { app.quit(); };
    QObject::connect(&application, &QCoreApplication::aboutToQuit, &app, &KelvaneApp::quit);
    QObject::connect(&instance, &SingleInstance::activationRequested, &app, &KelvaneApp::bringMainWindowForward);
    quitOnSignals(application);

    app.launch();
    if (const QString note = instance.note(); !note.isEmpty()) {
        log(QStringLiteral("Single instance: ") + note);
    }
    if (!description.notice.isEmpty()) {
        log(description.notice);
    }

    const int status = QApplication::exec();
    app.quit();
    quitOnSignal = nullptr;
    return status;
}
