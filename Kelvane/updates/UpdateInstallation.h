#pragma once

// An installation that updates itself. Its folder holds one folder per
// installed build and a link that names the one in use:
//
//   <root>/versions/<build>/Kelvane.app
//   <root>/current -> versions/<build>
//
// The application is started through <root>/current. An update is extracted
// into a new folder beside the others, checked, and then put in use by
// renaming a new link over "current" (one atomic step); the version that ran
// before stays for rollback, older ones go. Only the user who owns the
// folder updates it, never root: an installation owned by root or by anyone
// else (a package manager's, for one) is not one of these.

#include <QByteArray>
#include <QString>

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>

#include "updates/UpdateArchive.h"

class UpdateInstallation {
public:
    // The installation the bundle runs from, when it is laid out as above,
    // owned by the effective user, writable, and that user is not root.
    // `whyNot` receives the reason otherwise.
    static std::optional<UpdateInstallation> forBundle(const std::filesystem::path& bundlePath, uid_t effectiveUser,
                                                       QString* whyNot = nullptr);

    const std::filesystem::path& root() const { return root_; }
    std::int64_t runningBuild() const { return runningBuild_; }
    // The bundle "current" names now.
    std::filesystem::path currentBundle() const;

    // Installs a verified archive whose feed entry names `build`: extracts it
    // into a new version folder, checks that its bundle's own build is that
    // build and newer than the running one, then switches "current" to it.
    // Nothing on success, else why not; on failure nothing is switched and
    // the new folder is gone.
    std::optional<QString> install(const QByteArray& verifiedArchive, std::int64_t build,
                                   const UpdateArchiveLimits& limits = {}) const;

    static constexpr const char* bundleName = "Kelvane.app";

private:
    UpdateInstallation(std::filesystem::path root, std::int64_t runningBuild)
        : root_(std::move(root)), runningBuild_(runningBuild)
    {
    }
    void pruneExcept(std::int64_t keep, std::int64_t previous) const;

    std::filesystem::path root_;
    std::int64_t runningBuild_;
};
