#pragma once

// The daemon's approval helper: the "System Settings" step of the service
// manager stand-in, run as root through the administrator prompt.
//
//   kelvane-approve-daemon approve
//   kelvane-approve-daemon start
//   kelvane-approve-daemon revoke
//
// The verb is the only input; the daemon, its record and how it is started
// are fixed by the build. As root:
//
//   approve  writes the approval record <approval folder>/<label> (the
//            label and a line feed; root-owned, mode 0644, in a folder that
//            only root may change), written whole or not at all; then starts
//            the daemon: with systemd, "systemctl enable --now <label>.socket";
//            without, the daemon's program in the background, unless its
//            socket already answers, and waits until it listens. Prints
//            "approved", and "daemon <pid>" for a daemon it started itself.
//   start    for an approved daemon only (its record as approve writes it),
//            starts it as approve does ("systemctl start <label>.socket" with
//            systemd); the record is left as it is. Prints "started", after
//            "daemon <pid>" for a daemon it started itself. The application
//            runs it when the record says enabled and nothing answers: with
//            no socket activation nothing else would bring the daemon back
//            after a restart. Its polkit action asks no password of the
//            active session: it can only start what an administrator approved.
//   revoke   deletes the record; with systemd also
//            "systemctl disable --now <label>.socket <label>.service";
//            without, ends the daemon that listens on its socket (root's
//            process running the daemon's program, named by the socket's
//            peer credentials) and waits until nothing listens.
//            Prints "revoked".
//
// Exit statuses on failure: 2 bad arguments, 3 not root, 4 the record cannot
// be written or its folder is not safe, 5 the daemon cannot be started, 6 the
// daemon is not approved (start), 7 the record is removed but the running
// daemon could not be stopped (revoke); a line on standard error says why.

#include <filesystem>
#include <string>
#include <vector>

struct ApprovalHelperConfiguration {
    std::string label;                                             // the daemon's service name
    std::filesystem::path approvalDirectory;                       // root-owned approval records
    std::filesystem::path socketPath;                              // where the running daemon listens
    std::vector<std::string> daemonCommand;                        // the daemon, when no systemd runs it
    std::filesystem::path systemdRuntime = "/run/systemd/system";  // present while systemd runs
    std::filesystem::path systemctl = "/usr/bin/systemctl";
};

int runApprovalHelper(const ApprovalHelperConfiguration& configuration, int argc, char** argv);
