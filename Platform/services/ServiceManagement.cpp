/*
 * Works out a daemon's state from files on disk and changes it through one registration record and
 * an administrator-run helper. LinuxServiceManager passes its configuration to a
 * LinuxDaemonService, which reads the property list, the unit file and two records afresh on each
 * status query. Registering writes the user's own record, while the approval record is only read
 * here. DaemonApproval has the helper write that record or start the daemon, and turns the outcome
 * into an error or nothing. The usual order is therefore register, approve, then query the status
 * again.
 */
#include "Platform/ServiceManagement.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "Base/Error.h"
#include "Base/AtomicFile.h"
#include "Base/Io.h"
#include "Platform/AdminShell.h"
#include "Platform/Paths.h"
#include "Base/Plist.h"
#include "Platform/PrivilegedPrograms.h"

#ifndef KELVANE_SYSTEMD_UNIT_DIR
#error "KELVANE_SYSTEMD_UNIT_DIR must name the installed unit folder"
#endif
#ifndef KELVANE_INSTALL_BUNDLE_DIR
#error "KELVANE_INSTALL_BUNDLE_DIR must name the installed application bundle"
#endif
#ifndef KELVANE_APPROVAL_DIR
#error "KELVANE_APPROVAL_DIR must name the approval records' folder"
#endif

namespace platform {
namespace {

constexpr std::size_t kRecordLimit = 4096;

// Strips one trailing ".plist", so "a.b.plist" gives "a.b". A name without the suffix, or one that
// is nothing but the suffix, comes back unchanged.
std::string labelOf(const std::string& plistName)
{
    constexpr std::string_view suffix = ".plist";
    if (plistName.size() > suffix.size() && plistName.ends_with(suffix)) {
        return plistName.substr(0, plistName.size() - suffix.size());
    }
    return plistName;
}

// A name that is one plain path component.
bool isPlainName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

// At most kRecordLimit bytes of a regular file, read without following a
// final symbolic link; its status comes back through `info`.
std::optional<std::string> readRecord(const std::filesystem::path& path, struct stat& info)
{
    // O_NONBLOCK keeps the open from hanging on a FIFO placed at this path, since the file type
    // can only be checked once the descriptor exists. Checking the descriptor rather than the path
    // means the file examined is the file read.
    const base::UniqueFd fd = base::openNoFollow(path, O_RDONLY | O_NONBLOCK);
    if (!fd || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return std::nullopt;
    }
    return base::readUpTo(fd.get(), kRecordLimit);
}

// Mode 0644 with the right owner passes; 0664 fails on the group write bit. Read permission for
// others does not matter.
bool onlyOwnerMayWrite(const struct stat& info, uid_t owner)
{
    return info.st_uid == owner && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

std::string firstLine(const std::string& text)
{
    // Without a line feed, find gives npos and substr returns the whole text, so a record lacking
    // its final newline still matches.
    return text.substr(0, text.find('\n'));
}

class LinuxDaemonService final : public DaemonService {
public:
    LinuxDaemonService(const LinuxServiceManager::Configuration& configuration, std::string plistName)
        : configuration_(configuration)
        , plistName_(std::move(plistName))
        , label_(labelOf(plistName_))
    {}

    // The checks run in order and the first that fails decides the answer. An approval left from
    // earlier therefore does not count as enabled while the registration record is absent.
    ServiceStatus status() override
    {
        if (!isFound()) {
            return ServiceStatus::notFound;
        }
        if (!isRegistered()) {
            return ServiceStatus::notRegistered;
        }
        return isApproved() ? ServiceStatus::enabled : ServiceStatus::requiresApproval;
    }

    std::optional<PlatformError> registerService() override
    {
        // The label becomes the last component of the record's path, so a name with a slash or
        // ".." has to be refused before anything is written.
        if (!isPlainName(plistName_)) {
            return PlatformError{errorDomain, internalFailure, "Invalid service name."};
        }
        if (auto failure = writeRegistration()) {
            return failure;
        }
        // The registration stays on disk when this error is returned. Once the approval record
        // appears, status() gives enabled without a second registration.
        if (status() == ServiceStatus::requiresApproval) {
            return PlatformError{errorDomain, launchDeniedByUser, "Operation not permitted"};
        }
        return std::nullopt;
    }

    // Returns a sentence for the first obstacle found, or an empty string when there is none. An
    // empty unit directory or installed path in the configuration turns off the check that uses
    // it.
    std::string missingPiece() override
    {
        std::error_code error;
        if (!configuration_.unitDirectory.empty() && isPlainName(plistName_)) {
            const auto unit = configuration_.unitDirectory / (label_ + ".service");
            if (!std::filesystem::is_regular_file(unit, error)) {
                return "Daemon not installed: " + unit.string() + " is missing.";
            }
        }
        const auto& installed = configuration_.installedBundlePath;
        // equivalent compares the files themselves, not the spelling of the paths, so a symbolic
        // link to the installed bundle passes. If the comparison fails with an error, it returns
        // false and the bundle counts as a different one.
        if (!installed.empty() && !std::filesystem::equivalent(configuration_.bundlePath, installed, error)) {
            return "This Kelvane is not the installed one (" + installed.string() +
                   "), the only one the daemon serves.";
        }
        return {};
    }

private:
    bool isFound() const
    {
        if (!isPlainName(plistName_)) {
            return false;
        }
        const auto propertyList = configuration_.bundlePath / "Contents" / "Library" / "LaunchDaemons" / plistName_;
        std::ifstream stream(propertyList, std::ios::binary);
        if (!stream) {
            return false;
        }
        std::string bytes;
        bytes.assign(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
        const auto root = base::plist::parse(bytes);
        // The Label inside the property list must equal the label taken from its file name,
        // because that label also names the unit file and both records.
        if (!root || base::plist::stringValue(base::plist::member(root.get(), "Label")) != label_) {
            return false;
        }
        if (configuration_.unitDirectory.empty()) {
            return true;
        }
        std::error_code error;
        return std::filesystem::is_regular_file(configuration_.unitDirectory / (label_ + ".service"), error);
    }

    std::filesystem::path registrationRecord() const { return configuration_.registrationDirectory / label_; }

    bool isRegistered() const
    {
        struct stat info {};
        const auto text = readRecord(registrationRecord(), info);
        return text && firstLine(*text) == label_;
    }

    bool isApproved() const
    {
        // The folder is checked as well as the record, because whoever may write to a folder can
        // replace a file in it whatever that file's own mode. lstat makes a symbolic link in the
        // folder's place fail the S_ISDIR test.
        struct stat folder {};
        if (::lstat(configuration_.approvalDirectory.c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode) ||
            !onlyOwnerMayWrite(folder, configuration_.approvalOwner)) {
            return false;
        }
        struct stat info {};
        const auto text = readRecord(configuration_.approvalDirectory / label_, info);
        return text && onlyOwnerMayWrite(info, configuration_.approvalOwner) && firstLine(*text) == label_;
    }

    // Written whole or not at all.
    std::optional<PlatformError> writeRegistration() const
    {
        const auto failure = [](const std::string& what) {
            return PlatformError{errorDomain, internalFailure,
                                 std::string("The registration could not be recorded: ") + what + "."};
        };
        std::error_code error;
        std::filesystem::create_directories(configuration_.registrationDirectory, error);
        if (error) {
            return failure(base::errorText(error.value()));
        }
        // isRegistered compares only the first line with the label, so the text written here and
        // that check must change together.
        if (const auto written = base::writeFileAtomically(registrationRecord(), label_ + "\n")) {
            return failure(written->message);
        }
        return std::nullopt;
    }

    LinuxServiceManager::Configuration configuration_;
    std::string plistName_;
    // Must stay declared after plistName_: members are initialised in declaration order, and the
    // constructor computes this one from plistName_.
    std::string label_;
};

}  // namespace

LinuxServiceManager::Configuration LinuxServiceManager::defaultConfiguration(std::filesystem::path bundlePath)
{
    Configuration configuration;
    configuration.bundlePath = std::move(bundlePath);
    configuration.unitDirectory = KELVANE_SYSTEMD_UNIT_DIR;
    configuration.approvalDirectory = KELVANE_APPROVAL_DIR;
    configuration.registrationDirectory = Paths::applicationSupportDirectory() / "Kelvane" / "ServiceManagement";
    // User 0 matches the approval helper, which refuses to run unless it is root and so leaves
    // root-owned records. With another owner here, isApproved would reject them.
    configuration.approvalOwner = 0;
    configuration.installedBundlePath = KELVANE_INSTALL_BUNDLE_DIR;
    return configuration;
}

LinuxServiceManager::LinuxServiceManager(Configuration configuration)
    : configuration_(std::move(configuration))
{}

std::shared_ptr<DaemonService> LinuxServiceManager::daemonService(const std::string& plistName)
{
    // The service keeps its own copy of the configuration, so it may outlive this manager.
    return std::make_shared<LinuxDaemonService>(configuration_, plistName);
}

std::filesystem::path DaemonApproval::defaultHelper()
{
    return PrivilegedPrograms::approvalHelper();
}

DaemonApproval::DaemonApproval(AdminShell& adminShell, std::filesystem::path helper)
    : adminShell_(adminShell)
    , helper_(std::move(helper))
{}

std::optional<PlatformError> DaemonApproval::approve()
{
    return runHelper("approve", "The daemon could not be approved.");
}

std::optional<PlatformError> DaemonApproval::startApproved()
{
    return runHelper("start", "The daemon could not be started.");
}

// Returns nothing only when the helper exits with status 0. A nonzero exit, such as 6 for starting
// an unapproved daemon, and a failed run both leave the switch and become helperFailed, with
// fallbackMessage used if the summary is empty.
std::optional<PlatformError> DaemonApproval::runHelper(const std::string& verb, const std::string& fallbackMessage)
{
    const auto result = adminShell_.runAsAdministrator(helper_, {verb});
    switch (result.outcome) {
    case AdminShellResult::Outcome::exited:
        if (result.exitStatus == 0) {
            return std::nullopt;
        }
        break;
    case AdminShellResult::Outcome::dismissed: return PlatformError{errorDomain, canceled, "User canceled."};
    case AdminShellResult::Outcome::denied: return PlatformError{errorDomain, denied, "Admin authorization denied."};
    case AdminShellResult::Outcome::noPrompt: return PlatformError{errorDomain, noPrompt, result.errorSummary()};
    case AdminShellResult::Outcome::failed: break;
    }
    std::string message = result.errorSummary();
    if (message.empty()) {
        message = fallbackMessage;
    }
    return PlatformError{errorDomain, helperFailed, message};
}

}  // namespace platform
