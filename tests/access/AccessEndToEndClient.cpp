// A small application for the end-to-end test of privileged access: it is
// installed in the application's place inside a staged bundle and does what
// the application model does with the daemon, printing one line per step:
//
//   enabled <0|1>                 isDaemonEnabled before anything
//   setup <state>                 the first daemon set-up
//   approve <ok|error text>       with --approve: the "System Settings" step
//   setup <state>                 with --approve: the set-up after it
//   sample <source> cpuPower=<W> clusters=<n>
//                                 when ready: the first worker snapshot that
//                                 carries the daemon's sample (or "sample none"
//                                 after 15 s)
//
//   AccessEndToEndClient --units DIR --approvals DIR --registrations DIR
//                        --services DIR --approval-helper PATH [--approve]

#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <thread>

#include "access/DirectSensorCollector.h"
#include "Platform/AdminShell.h"
#include "Platform/Bundle.h"
#include "Platform/LinuxPlatform.h"
#include "Platform/ServiceManagement.h"
#include "Platform/XPCConnection.h"
#include "access/SensorAccessManager.h"
#include "common/SessionLog.h"
#include "sampling/SensorWorker.h"

using telemox::SensorAccessState;

namespace {

void say(const std::string& line)
{
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv)
{
    std::map<std::string, std::string> options;
    bool approve = false;
    for (int i = 1; i < argc; ++i) {
        const std::string flag = argv[i];
        if (flag == "--approve") {
            approve = true;
        } else if (i + 1 < argc) {
            options[flag] = argv[++i];
        }
    }
    const auto bundle = platform::Bundle::main();
    if (!bundle) {
        say("no bundle");
        return 1;
    }
    platform::setMachServiceFolder(options["--services"]);
    platform::LinuxServiceManager services({
        .bundlePath = bundle->bundlePath(),
        .unitDirectory = options["--units"],
        .approvalDirectory = options["--approvals"],
        .registrationDirectory = options["--registrations"],
        .approvalOwner = 0,
    });
    platform::PkexecAdminShell shell;
    auto collector = std::make_shared<DirectSensorCollector>(
        shell, DirectSensorCollector::locationsFor("/nonexistent/sampler", options["--registrations"], ::getuid()));
    const LogSink log = sessionLogSink();
    SensorAccessManager manager(services, bundle->bundlePath(), SensorDaemonClient::make(), collector, log);

    say(std::string("enabled ") + (manager.isDaemonEnabled() ? "1" : "0"));
    SensorAccessState state = manager.setupDaemonBlocking();
    say("setup " + state.description());
    if (approve) {
        const auto failure = platform::DaemonApproval(shell, options["--approval-helper"]).approve();
        say("approve " + (failure ? failure->message : std::string("ok")));
        state = manager.setupDaemonBlocking();
        say("setup " + state.description());
    }
    if (state != SensorAccessState::ready()) {
        return 0;
    }

    auto descriptor = platform::VirtualSocDescriptor::builtIn();
    platform::LinuxPlatformOptions machineOptions;
    machineOptions.boardPath = std::filesystem::path();
    platform::LinuxPlatform machine(std::move(*descriptor.descriptor), machineOptions);
    SensorWorker worker(collector, machine.ioRegistry(), machine.sysctl(), *bundle, log);
    worker.setDaemonRawPlistProvider([&manager] { return manager.fetchLatestPlistSync(); });
    worker.start();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    std::string sample = "sample none";
    while (std::chrono::steady_clock::now() < deadline) {
        const auto snapshot = worker.snapshot();
        if (snapshot.source == QStringLiteral("daemon") && snapshot.cpuPowerWatts) {
            sample = "sample daemon cpuPower=" + std::to_string(*snapshot.cpuPowerWatts) +
                     " clusters=" + std::to_string(snapshot.clusters.size());
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    worker.stop();
    manager.stop();
    say(sample);
    return 0;
}
