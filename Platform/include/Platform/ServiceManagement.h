#pragma once

// The service manager's view of a daemon that an application bundle ships:
// the stand-in for a daemon service of an application (status, register).
//
// Here a daemon service is found, registered and approved like this:
//
//   notFound          the bundle lacks the daemon's launch property list
//                     (Contents/Library/LaunchDaemons/<plist name>), or the
//                     system lacks its installed unit (<unit folder>/<label>.service)
//   notRegistered     found, and the user has not asked to run it: no
//                     registration record in the user's folder
//   requiresApproval  registered, and no administrator has approved it
//   enabled           registered and approved: a root-owned approval record
//                     (<approval folder>/<label>) exists, in a folder only
//                     its owner may change, that only its owner may write
//                     and that names the daemon
//
// The label is the plist name without ".plist". register() records the
// user's request. The approval, the "System Settings" step, is an
// administrator action: the fixed approval helper, run through the
// administrator prompt, writes the approval record and starts the daemon.

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "Platform/PlatformError.h"

namespace platform {

class AdminShell;

enum class ServiceStatus : int {
    notRegistered = 0,
    enabled = 1,
    requiresApproval = 2,
    notFound = 3,
};

// One daemon service of the application, named by its property list.
class DaemonService {
public:
    // The domain of register()'s errors, and its codes.
    static constexpr const char* errorDomain = "SMAppServiceErrorDomain";
    static constexpr int internalFailure = 2;
    static constexpr int launchDeniedByUser = 11;  // "Operation not permitted": awaiting approval

    virtual ~DaemonService() = default;

    virtual ServiceStatus status() = 0;
    // Records the user's request to run the daemon. Fails when the request
    // cannot be recorded, and, like the platform it stands in for, while the
    // daemon awaits approval ("Operation not permitted"; the status then
    // reads requiresApproval). Succeeds for an approved daemon and for one
    // that is not found (whose status stays notFound).
    virtual std::optional<PlatformError> registerService() = 0;
    // One plain sentence naming a piece of the install that is missing, so
    // that the daemon cannot serve this application whatever its status:
    // empty when nothing is known to be missing.
    virtual std::string missingPiece() { return {}; }
};

class ServiceManager {
public:
    virtual ~ServiceManager() = default;

    // The service of the bundle's daemon whose launch property list has this
    // file name. Reads nothing yet.
    virtual std::shared_ptr<DaemonService> daemonService(const std::string& plistName) = 0;
};

class LinuxServiceManager final : public ServiceManager {
public:
    struct Configuration {
        // The application bundle (the ".app" folder).
        std::filesystem::path bundlePath;
        // Where the installed units lie; empty: not checked.
        std::filesystem::path unitDirectory;
        // The root-owned approval records.
        std::filesystem::path approvalDirectory;
        // The user's registration records.
        std::filesystem::path registrationDirectory;
        // The owner an approval record and its folder must have: root.
        uid_t approvalOwner = 0;
        // The installed bundle, whose executable alone the daemon serves;
        // empty: not checked.
        std::filesystem::path installedBundlePath;
    };

    // The installed system's folders and bundle (build settings) for the
    // given bundle, with the registrations in the user's state folder.
    static Configuration defaultConfiguration(std::filesystem::path bundlePath);

    explicit LinuxServiceManager(Configuration configuration);

    std::shared_ptr<DaemonService> daemonService(const std::string& plistName) override;

    const Configuration& configuration() const { return configuration_; }

private:
    Configuration configuration_;
};

// The "System Settings" step: runs the fixed approval helper through the
// administrator prompt. It approves the one daemon the build names and
// starts it. Blocks while the prompt shows: never call it on the GUI thread.
// Errors: domain "Kelvane.ServiceApproval", with the codes below.
class DaemonApproval {
public:
    static constexpr const char* errorDomain = "Kelvane.ServiceApproval";
    enum Code : int {
        canceled = 1,      // the user dismissed the prompt: "User canceled."
        helperFailed = 2,  // the helper ran and failed, or could not be run: its message
        noPrompt = 3,      // no administrator prompt can be shown here: the missing
                           // piece, as AdminShellResult::errorSummary() names it
        denied = 4,        // the authority refused: "Admin authorization denied."
    };

    // The installed approval helper (a build setting).
    static std::filesystem::path defaultHelper();

    DaemonApproval(AdminShell& adminShell, std::filesystem::path helper = defaultHelper());

    std::optional<PlatformError> approve();
    // Starts the approved daemon when it does not run (the helper's start
    // verb, which asks the active session no password): after a restart,
    // where no socket activation starts it on demand. Errors as approve().
    std::optional<PlatformError> startApproved();

private:
    std::optional<PlatformError> runHelper(const std::string& verb, const std::string& fallbackMessage);

    AdminShell& adminShell_;
    std::filesystem::path helper_;
};

}  // namespace platform
