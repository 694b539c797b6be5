#pragma once

// Runs the sensor daemon as a real process for a test: the daemon test host
// (the daemon's core with its socket, tool, allowed peer and log file given
// on the command line). By default the test binds the socket and hands it
// over the way systemd does (LISTEN_PID, LISTEN_FDS), so it accepts
// connections before the daemon has even started.

#include <sys/types.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class DaemonProcess {
public:
    struct Options {
        std::filesystem::path host;  // the HeliondTestHost program
        std::filesystem::path socketPath;
        std::filesystem::path toolPath;
        std::filesystem::path peerExecutable;
        std::filesystem::path logPath;
        bool handOverSocket = true;
        int backlog = SOMAXCONN;  // of the handed-over socket
        bool peerIdentityFromProcessId = false;
    };

    explicit DaemonProcess(Options options);
    // Kills and collects a daemon that still runs.
    ~DaemonProcess();
    DaemonProcess(const DaemonProcess&) = delete;
    DaemonProcess& operator=(const DaemonProcess&) = delete;

    pid_t pid() const { return pid_; }
    bool started() const { return pid_ > 0; }
    // Waits until the socket accepts connections (needed only when the daemon
    // binds it itself).
    bool waitUntilListening(std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

    void signal(int number) const;
    // The daemon's wait status once it has ended within the limit.
    std::optional<int> waitForExit(std::chrono::milliseconds limit = std::chrono::seconds(10));

    std::vector<std::string> logLines() const;
    std::size_t countLogLines(std::string_view prefix) const;
    bool waitForLogLine(std::string_view prefix, std::size_t count = 1,
                        std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

private:
    Options options_;
    pid_t pid_ = -1;
    bool collected_ = false;
};

// A helper program that a test runs, its standard output read by lines.
// Killed and collected when the object goes.
class HelperProgram {
public:
    explicit HelperProgram(std::vector<std::string> arguments);
    ~HelperProgram();
    HelperProgram(const HelperProgram&) = delete;
    HelperProgram& operator=(const HelperProgram&) = delete;

    pid_t pid() const { return pid_; }
    // The next line without its line feed; nothing when none came within the
    // limit or the output ended.
    std::optional<std::string> readLine(std::chrono::milliseconds limit = std::chrono::seconds(10));

private:
    pid_t pid_ = -1;
    int output_ = -1;
    std::string pending_;
};

// The address of a Unix socket at the path (cut to fit).
sockaddr_un unixSocketAddress(const std::filesystem::path& path);

// Waits in real time, at most the limit, until the process has ended (gone,
// or a zombie that its parent has not collected).
bool waitUntilProcessEnded(pid_t pid, std::chrono::milliseconds limit = std::chrono::seconds(10));
// Collects a child of the calling process once it has ended within the
// limit: its wait status.
std::optional<int> waitForChild(pid_t pid, std::chrono::milliseconds limit = std::chrono::seconds(10));
// Kills and collects the process if it is still a child of the calling
// process (an orphan the subreaper adopted included); a process id that is
// no longer ours, perhaps reused by another process, is left alone.
void killOwnChild(pid_t pid);
// Makes the calling process the collector of its orphaned descendants, so a
// test can collect the children a daemon leaves behind.
void becomeSubreaper();
