#pragma once

// The daemon process: one powermetrics runner, the listener on the daemon's
// socket with its delegate and shared service, and the signal handling, all on
// one event loop. Runs until SIGTERM or SIGINT, then stops the child and
// returns the exit status 0.
//
// Everything the daemon depends on comes in through the configuration, so that
// a test runs it on a socket of its own, with a tool and a peer of its own.

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "PeerRequirement.h"

struct SensorDaemonConfiguration {
    // Bound when no socket is handed over by the service manager.
    std::filesystem::path socketPath;
    // The lock that keeps a second daemon from starting; empty: the socket
    // path with the extension ".lock".
    std::filesystem::path lockPath;
    // Whether a socket handed over through LISTEN_PID/LISTEN_FDS is used.
    bool acceptHandedOverSocket = true;
    mode_t socketMode = 0666;
    std::optional<gid_t> socketGroup;
    // The powermetrics tool.
    std::filesystem::path toolPath;
    // The only executable whose processes are served.
    std::filesystem::path peerExecutable;
    PeerRequirement::PeerIdentity peerIdentity = PeerRequirement::PeerIdentity::automatic;
    // Where the daemon's log lines go (the system log in the real daemon).
    std::function<void(const std::string& line)> log;
};

// Runs the daemon in the calling process, which must have no other thread
// (SIGTERM and SIGINT are blocked and read from a signal descriptor). Only
// one daemon runs per lock: a second one says so on its standard error and in
// its log and exits with 1, touching neither the socket nor the tool. A
// socket the daemon bound itself is removed when it stops. Returns the
// process's exit status: 0 after SIGTERM or SIGINT, 1 when the daemon cannot
// listen or another one runs.
int runSensorDaemon(const SensorDaemonConfiguration& configuration);

// Where the daemon's lock lies.
std::filesystem::path daemonLockPath(const SensorDaemonConfiguration& configuration);
