// The application's entry: builds the platform services over the virtual SoC,
// the scheduler of the GUI thread and the one AppModel, and ends them in
// order on every way the process quits (the last window closed, the Quit
// command, SIGTERM, SIGINT or SIGHUP).

#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QSocketNotifier>

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

#include "session/AppModel.h"
#include "session/AppModelParts.h"
#include "access/DirectSensorCollector.h"
#include "engines/EngineThreads.h"
#include "common/NumberFormat.h"
#include "Platform/AdminShell.h"
#include "Platform/Bundle.h"
#include "Platform/DisplayAwake.h"
#include "Platform/LinuxPlatform.h"
#include "Platform/QtScheduler.h"
#include "Platform/SavePanel.h"
#include "Platform/ServiceManagement.h"
#include "Platform/Workspace.h"
#include "common/SessionLog.h"
#include "session/WebClient.h"

namespace {

int quitSignalPipe[2] = {-1, -1};

void forwardQuitSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(quitSignalPipe[1], &byte, 1);
}

// SIGTERM, SIGINT and SIGHUP end the event loop like the Quit command does.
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
        QCoreApplication::quit();
    });
    struct sigaction action {};
    action.sa_handler = forwardQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGHUP, &action, nullptr);
}

// The approval step of the daemon (an administrator prompt) runs off the GUI
// thread, one at a time; the approval polling then sees the daemon enabled.
class DaemonApprovalStep {
public:
    explicit DaemonApprovalStep(platform::AdminShell& shell) : approval_(shell) {}
    ~DaemonApprovalStep() { join(); }

    bool show()
    {
        if (running_) {
            return true;  // its prompt is already up
        }
        join();
        running_ = true;
        thread_ = std::thread([this] {
            approval_.approve();
            running_ = false;
        });
        return true;
    }
    void join()
    {
        if (thread_.joinable()) {
            thread_.join();
        }
    }

private:
    platform::DaemonApproval approval_;
    std::atomic<bool> running_{false};
    std::thread thread_;
};

QString liveFigures(const AppModel& model)
{
    const MetricSample* sample = model.latestSamplePointer();
    if (sample == nullptr) {
        return model.statusMessage();
    }
    QString text = QStringLiteral("CPU ") + NumberFormat::fixed(sample->cpuUsagePercent, 0) + QStringLiteral(" %   GPU ") +
                   NumberFormat::fixed(sample->gpuUsagePercent, 0) + QStringLiteral(" %");
    if (sample->averageCPUFrequencyGHz) {
        text += QStringLiteral("   ") + NumberFormat::fixed(*sample->averageCPUFrequencyGHz, 2) + QStringLiteral(" GHz");
    }
    if (sample->temperatures.packageTemp) {
        text += QStringLiteral("   ") + NumberFormat::fixed(*sample->temperatures.packageTemp, 0) + QStringLiteral(" °C");
    }
    return text + QStringLiteral("\n") + sample->thermalState + QStringLiteral("\n") + model.statusMessage();
}

}  // namespace

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Kelvane"));
    const auto bundle = platform::Bundle::main();
    if (!bundle) {
        return 1;  // only the application bundle holds the resources
    }

    auto descriptor = platform::VirtualSocDescriptor::fromBundle(*bundle);
    const std::string descriptorError = descriptor.descriptor ? std::string() : descriptor.error;
    if (!descriptor.descriptor) {
        descriptor = platform::VirtualSocDescriptor::builtIn();
    }
    platform::LinuxPlatform machine(std::move(*descriptor.descriptor));
    startSessionLog(SessionLogIdentity{.bundle = &*bundle, .sysctl = &machine.sysctl(), .processInfo = &machine.processInfo()});
    const LogSink log = sessionLogSink();
    if (!descriptorError.empty()) {
        log(QStringLiteral("Platform: virtual_soc.plist unusable (") + QString::fromStdString(descriptorError) +
                   QStringLiteral("); using the built-in machine description"));
    }

    platform::QtScheduler scheduler;
    platform::SystemClock clock;
    platform::LinuxDisplayAwake displayAwake([log](const QString& line) { log(line); });
    NetworkWebClient webClient;
    platform::FileDialogSavePanel savePanel;
    platform::PkexecAdminShell adminShell;
    platform::LinuxServiceManager serviceManager(platform::LinuxServiceManager::defaultConfiguration(bundle->bundlePath()));
    DaemonApprovalStep approvalStep(adminShell);
    platform::DesktopWorkspace workspace;
    workspace.setPaneHandler(platform::loginItemsSettingsURL(), [&approvalStep] { return approvalStep.show(); });

    const platform::PlatformServices services = machine.services();
    AppModel model(
        AppModel::Services{.platform = services,
                           .bundle = &*bundle,
                           .scheduler = &scheduler,
                           .clock = &clock,
                           .displayAwake = &displayAwake,
                           .webClient = &webClient,
                           .savePanel = &savePanel,
                           .workspace = &workspace,
                           .historyStore = TestHistoryStore(TestHistoryStore::Services::standard(log)),
                           .log = log},
        makeAppModelParts(AppModelPartsInputs{.log = log,
                                              .platform = services,
                                              .bundle = &*bundle,
                                              .serviceManager = &serviceManager,
                                              .adminShell = &adminShell}));

    // Every way out runs this once, before the services above are destroyed.
    bool terminated = false;
    const auto terminate = [&] {
        if (terminated) {
            return;
        }
        terminated = true;
        model.stopAllTasks();
        adminShell.cancelAll();
        approvalStep.join();
        EngineThreads::shared().shutdown();
        log(QStringLiteral("App terminating"));
        DirectSensorCollector::removeStaleFiles();
        endSessionLog();
    };
    QObject::connect(&application, &QCoreApplication::aboutToQuit, terminate);
    quitOnSignals(application);

    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Kelvane"));
    auto* label = new QLabel(&window);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignCenter);
    label->setText(model.statusMessage());
    QObject::connect(&model, &AppModel::samplesChanged, label, [&model, label] { label->setText(liveFigures(model)); });
    window.setCentralWidget(label);
    window.resize(960, 640);
    window.show();

    // No update gate yet: the chip check follows at once.
    model.setVersionCheckDone(true);
    model.checkChipSupport();
    if (model.chipSupported()) {
        model.startMonitoring();
    }

    const int status = QApplication::exec();
    terminate();
    return status;
}
