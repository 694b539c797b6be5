#pragma once

// An installation that updates itself. Its folder holds one folder per
// installed build and a link that names the one in use:
//
//   <root>/versions/<build>/Kelvane.app
//   <root>/current -> versions/<build>
//
// The application is started through <root>/current. An update is extracted
// into a new folder beside the others under a name of its own, checked,
// written to disk, moved to versions/<build> and then put in use by renaming
// a new link over "current" (one atomic step). Nothing is deleted before that
// step, and never the folder "current" names: only afterwards is what is
// neither the new version, nor the one "current" named before, nor the one
// running, tidied away. A crash at any point leaves a "current" that starts.
// What an update killed midway leaves (its download, a half-extracted or
// moved-aside folder, a new link not yet renamed) is tidied by
// removeLeftovers() once no live process updates the installation: every
// updater holds the installation's lock (a shared flock of <root>/.update.lock,
// a file only its owner may open) while its temporaries exist, and the kernel
// lets go of that hold when the process ends, however it ends. An update that
// cannot have its hold stops with a reason; no one else can keep it away.
// Only the user who owns the folder updates it, never root: an installation
// owned by root or by anyone else (a package manager's, for one) is not one
// of these.

#include <QByteArray>
#include <QString>

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

#include "Base/UniqueFd.h"
#include "updates/UpdateArchive.h"

// A new file of the installation's own, open for reading and writing, into
// which an update archive is downloaded; removed when this goes. While it
// lives it holds the installation's temporaries (see removeLeftovers).
class StagedDownload {
public:
    StagedDownload(base::UniqueFd fd, std::filesystem::path path, base::UniqueFd hold = {})
        : fd_(std::move(fd))
        , path_(std::move(path))
        , hold_(std::move(hold))
    {}
    ~StagedDownload();
    StagedDownload(StagedDownload&&) = delete;
    StagedDownload& operator=(StagedDownload&&) = delete;

    int fd() const { return fd_.get(); }
    const std::filesystem::path& path() const { return path_; }

private:
    base::UniqueFd fd_;
    std::filesystem::path path_;
    base::UniqueFd hold_;
};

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
    // The newest build installed: the running one, or the one "current" names
    // when an update was installed since (it runs from the next launch).
    std::int64_t installedBuild() const;

    // A new file for a download, in the installation's versions folder,
    // holding the installation's lock; nothing when it cannot be made or the
    // lock cannot be had, and `whyNot` receives a message for the user.
    std::unique_ptr<StagedDownload> makeDownloadFile(QString* whyNot = nullptr) const;

    // Removes what updates killed midway left in the installation: downloads,
    // folders being extracted or moved aside, new "current" links not yet in
    // use. Only when no live process updates it (it has the lock alone at
    // once), else they stay for the next time; never a version folder.
    // Safe on any one thread.
    void removeLeftovers() const;

    // Installs a verified archive whose feed entry names `build`: extracts it
    // into a new version folder, checks that its bundle's own build is that
    // build and newer than the installed one, then switches "current" to it.
    // Nothing on success, else why not; on failure nothing is switched and
    // the new folder is gone. Safe on any one thread.
    std::optional<QString> install(const QByteArray& verifiedArchive, std::int64_t build,
                                   const UpdateArchiveLimits& limits = {}) const;
    // The same from an open file, read from its start (see makeDownloadFile).
    std::optional<QString> install(int verifiedArchiveFd, std::int64_t build, const UpdateArchiveLimits& limits = {},
                                   const std::stop_token& stop = {}) const;

    static constexpr const char* bundleName = "Kelvane.app";
    // The installation's lock, in its root (see above).
    static constexpr const char* lockName = ".update.lock";

private:
    UpdateInstallation(std::filesystem::path root, std::int64_t runningBuild)
        : root_(std::move(root))
        , runningBuild_(runningBuild)
    {}
    using Extraction = std::function<std::optional<QString>(const std::filesystem::path& destination)>;
    std::optional<QString> installExtracted(std::int64_t build, const Extraction& extract) const;
    std::optional<std::filesystem::path> currentFolder() const;
    void tidy(const std::vector<std::filesystem::path>& keep) const;

    std::filesystem::path root_;
    std::int64_t runningBuild_;
};
