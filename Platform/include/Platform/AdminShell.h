#pragma once

// Running a fixed program with administrator rights, after the system's
// administrator prompt: the stand-in for a script run "with administrator
// privileges".
//
// No shell is involved. The program is named by its absolute path and each
// argument reaches it as exactly one argument, whatever characters it holds,
// so nothing a caller passes can change what runs. The program's environment
// is the platform's minimal one; its standard input is /dev/null.
//
// Every call blocks until the prompt has been answered and the program has
// ended, so it never runs on the GUI thread.

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace platform {

struct AdminShellResult {
    enum class Outcome {
        exited,     // the program ran and ended; exitStatus holds its status
        dismissed,  // the user dismissed the administrator prompt
        denied,     // the authority refused: a failed or refused authentication
        failed,     // the program could not be started (pkexec's message, when it
                    // gave one, is the standard error), or it was ended by a signal
        noPrompt,   // no administrator prompt can be shown here: pkexec is not
                    // installed, the polkit authority cannot be reached, or no
                    // polkit authentication agent runs in the session
    };

    // The reasons of `noPrompt`, as errorSummary() gives them.
    static constexpr const char* noPkexecReason = "pkexec is missing: install the policykit-1 package.";
    static constexpr const char* noAuthorityReason =
        "The polkit service cannot be reached: no administrator prompt can be shown.";
    static constexpr const char* noAgentReason = "No polkit authentication agent is running in this session.";

    Outcome outcome = Outcome::failed;
    int exitStatus = -1;         // for `exited`
    std::string standardOutput;  // at most AdminShell::outputLimit bytes
    std::string standardError;   // at most AdminShell::outputLimit bytes
    std::string noPromptReason;  // for `noPrompt`: which piece is missing
    // For `failed`: why, as far as this process saw it: the program could not
    // be started ("Cannot run program <path>: <the system's reason>", as
    // pkexec words it) or a signal ended it. Empty when it does not know.
    std::string failureReason;

    // The first line of the standard error, printable ASCII only, at most
    // 200 characters: the program's own message, fit to be shown. For
    // `noPrompt`, the missing piece's reason; for `failed` without a message
    // on the standard error, the failure's reason (cut the same way).
    std::string errorSummary() const;
};

class AdminShell {
public:
    // Output beyond this many bytes per stream is read and dropped.
    static constexpr std::size_t outputLimit = std::size_t{64} * 1024;

    virtual ~AdminShell() = default;

    virtual AdminShellResult runAsAdministrator(const std::filesystem::path& program,
                                                const std::vector<std::string>& arguments) = 0;
};

// pkexec (polkit) of the program; when this process already runs as root, the
// program itself, directly. pkexec reports a dismissed prompt with the status
// 126 and everything else that keeps the program from running with 127, so
// the programs run through it use neither status themselves. Its 127 is read
// by its message: "Not authorized" is a denial; a pkexec that cannot reach
// the polkit authority ("Error getting authority") or finds no
// authentication agent to ask ("No authentication agent found") gives
// `noPrompt` at once, as a pkexec that is not there does, instead of a prompt
// that never shows; any other (such as "Cannot run program") is a failure
// with pkexec's message.
class PkexecAdminShell final : public AdminShell {
public:
    static constexpr const char* defaultPkexec = "/usr/bin/pkexec";

    // `runDirectlyAsRoot` false sends even a root process through pkexec.
    // The shell must outlive every call of it.
    explicit PkexecAdminShell(std::filesystem::path pkexec = defaultPkexec, bool runDirectlyAsRoot = true);

    AdminShellResult runAsAdministrator(const std::filesystem::path& program,
                                        const std::vector<std::string>& arguments) override;

    // Ends every prompt or program that this shell started and that still
    // runs (SIGTERM); their calls then return. For quitting while a prompt is
    // open.
    void cancelAll();

private:
    std::filesystem::path pkexec_;
    bool runDirectlyAsRoot_;
    std::mutex mutex_;
    std::set<pid_t> running_;  // children not yet collected
};

}  // namespace platform
