#include "SensorDaemon.h"

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "Base/Error.h"
#include "DaemonSocket.h"
#include "EventLoop.h"
#include "Base/UniqueFd.h"
#include "PowermetricsRunner.h"
#include "SensorDaemonDelegate.h"
#include "SensorDaemonListener.h"
#include "SensorDaemonService.h"

using heliond::EventLoop;

int runSensorDaemon(const SensorDaemonConfiguration& configuration)
{
    const auto log = configuration.log ? configuration.log : [](const std::string&) {};
    EventLoop loop;
    PowermetricsRunner runner(loop, configuration.toolPath.native(), log);

    // SIGTERM and SIGINT reach the daemon only through the signal descriptor.
    // An ignored signal would be dropped even while blocked, so both get their
    // default action first. The children's end is collected through their
    // process descriptors, which needs SIGCHLD at its default action too.
    for (const int signal : {SIGTERM, SIGINT, SIGCHLD}) {
        ::signal(signal, SIG_DFL);
    }
    sigset_t stopSignals;
    ::sigemptyset(&stopSignals);
    ::sigaddset(&stopSignals, SIGTERM);
    ::sigaddset(&stopSignals, SIGINT);
    ::pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    base::UniqueFd signals(::signalfd(-1, &stopSignals, SFD_CLOEXEC | SFD_NONBLOCK));
    if (!signals) {
        log("Heliond: cannot receive signals: " + base::errorText(errno));
        return 1;
    }
    loop.watch(signals.get(), POLLIN, EventLoop::Order::signals, [&](short) {
        signalfd_siginfo info{};
        if (::read(signals.get(), &info, sizeof info) != static_cast<ssize_t>(sizeof info)) {
            return;
        }
        runner.stop();
        loop.stop();
    });

    // One daemon at a time: the lock comes before anything that touches the
    // socket, and a second daemon leaves everything as it found it.
    const std::filesystem::path lockPath = daemonLockPath(configuration);
    heliond::DaemonLockResult lock = heliond::lockDaemon(lockPath);
    if (!lock.fd) {
        const std::string line = lock.heldElsewhere ? "Heliond: another daemon is already running (" +
                                                          lockPath.native() + " is locked); this one exits"
                                                    : "Heliond: cannot lock " + lockPath.native() + ": " + lock.problem;
        log(line);
        std::fprintf(stderr, "%s\n", line.c_str());
        return 1;
    }

    heliond::DaemonSocketResult socket;
    if (configuration.acceptHandedOverSocket) {
        socket = heliond::takeHandedOverSocket();
    }
    if (!socket.socket && socket.problem.empty()) {
        socket =
            heliond::bindDaemonSocket(configuration.socketPath, configuration.socketMode, configuration.socketGroup);
    }
    if (!socket.socket) {
        log("Heliond: cannot listen: " + socket.problem);
        return 1;
    }

    const bool ownSocketFile = !socket.socket->handedOver;
    {
        SensorDaemonListener listener(loop, std::move(socket.socket->fd));
        SensorDaemonService service(runner);
        SensorDaemonDelegate delegate(service,
                                      PeerRequirement(configuration.peerExecutable, configuration.peerIdentity));
        listener.setDelegate(&delegate);
        listener.resume();
        loop.run();
    }
    // A socket the daemon bound goes with it (still under the lock, so that
    // it is never a newer daemon's); a handed-over one is the service
    // manager's.
    if (ownSocketFile) {
        ::unlink(configuration.socketPath.c_str());
    }
    return 0;
}

std::filesystem::path daemonLockPath(const SensorDaemonConfiguration& configuration)
{
    if (!configuration.lockPath.empty()) {
        return configuration.lockPath;
    }
    return std::filesystem::path(configuration.socketPath).replace_extension(".lock");
}
