#include "updates/UpdateInstallation.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <system_error>
#include <thread>

#include "Base/AtomicFile.h"
#include "Base/Error.h"
#include "Base/UniqueFd.h"
#include "Platform/Bundle.h"
#include "updates/StatusDocument.h"

namespace fs = std::filesystem;

namespace {

std::optional<std::int64_t> buildOfFolder(const fs::path& folder)
{
    const std::optional<std::int64_t> build = parseDecimalInteger(QString::fromStdString(folder.filename().string()));
    if (!build || *build < 1 || std::to_string(*build) != folder.filename().string()) {
        return std::nullopt;
    }
    return build;
}

std::optional<std::int64_t> bundleBuild(const fs::path& bundlePath)
{
    const platform::Bundle bundle(bundlePath);
    const std::optional<std::string> version = bundle.infoString("CFBundleVersion");
    if (!version) {
        return std::nullopt;
    }
    return parseDecimalInteger(QString::fromStdString(*version));
}

// What an update makes in the installation for a while: in "versions", a
// download, a folder being extracted and a folder moved aside; in the root,
// the new link before it replaces "current".
bool isTemporaryVersionEntry(const std::string& name)
{
    return name.starts_with(".incoming-") || name.starts_with(".outgoing-") || name.starts_with(".download-");
}
constexpr const char* newLinkPrefix = ".current-";

enum class Hold { shared, alone };

// The installation's lock, held: shared by every updater while its
// temporaries exist, alone by the tidying. It is a file in the root that only
// its owner may open (no one else may create one there: forBundle checks that
// the root is the owner's and not writable by others), made when missing; a
// link, anything but a regular file, and a file of another user's or one that
// others may open are refused. A shared hold waits a little (about a tenth of a second)
// for a tidying of the user's own to end; the tidying does not wait, as
// whoever holds the lock is an update under way that tidies after itself.
// Nothing when the hold cannot be had, and `whyNot` tells why.
base::UniqueFd holdInstallation(const fs::path& root, Hold hold, QString& whyNot)
{
    const fs::path path = root / UpdateInstallation::lockName;
    const QString name = QString::fromStdString(path.string());
    base::UniqueFd lock(
        ::open(path.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, S_IRUSR | S_IWUSR));
    const int openError = errno;
    struct stat info {};
    if (!lock && openError != ELOOP && openError != EISDIR) {
        whyNot = QStringLiteral("The update was stopped: the installation's lock file %1 could not be opened (%2).")
                     .arg(name, QString::fromStdString(base::errorText(openError)));
        return {};
    }
    if (!lock || ::fstat(lock.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid() ||
        (info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        whyNot = QStringLiteral(
                     "The update was stopped: the installation's lock file %1 is not a private file of "
                     "yours. Remove it and try again.")
                     .arg(name);
        return {};
    }
    const int operation = (hold == Hold::shared ? LOCK_SH : LOCK_EX) | LOCK_NB;
    const int tries = hold == Hold::shared ? 7 : 1;  // waits 2, 4, ... 64 ms between them
    for (int attempt = 1;; ++attempt) {
        if (::flock(lock.get(), operation) == 0) {
            return lock;
        }
        if (errno != EWOULDBLOCK) {
            whyNot = QStringLiteral("The update was stopped: the installation could not be locked (%1).")
                         .arg(QString::fromStdString(base::errorText(errno)));
            return {};
        }
        if (attempt == tries) {
            whyNot = QStringLiteral(
                "The update was stopped: another Kelvane is tidying this installation. Try again "
                "in a moment.");
            return {};
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1 << attempt));
    }
}

void syncFolder(const fs::path& folder)
{
    const base::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd) {
        base::syncDirectory(fd.get());
    }
}

}  // namespace

std::optional<UpdateInstallation> UpdateInstallation::forBundle(const fs::path& bundlePath, uid_t effectiveUser,
                                                                QString* whyNot)
{
    const auto fail = [whyNot](const char* reason) {
        if (whyNot) {
            *whyNot = QString::fromUtf8(reason);
        }
        return std::nullopt;
    };
    if (effectiveUser == 0) {
        return fail("updates never run as root");
    }
    std::error_code error;
    const fs::path bundle = fs::canonical(bundlePath, error);
    if (error || bundle.filename() != bundleName) {
        return fail("the application does not run from an installed bundle");
    }
    const fs::path versionFolder = bundle.parent_path();
    const std::optional<std::int64_t> build = buildOfFolder(versionFolder);
    if (!build || versionFolder.parent_path().filename() != "versions" || bundleBuild(bundle) != build) {
        return fail("the installation is not laid out for updates");
    }
    const fs::path root = versionFolder.parent_path().parent_path();
    const fs::path current = root / "current";
    if (!fs::is_symlink(current, error) || fs::canonical(current, error) != versionFolder) {
        return fail("the installation's current version is not the running one");
    }
    for (const fs::path& folder : {root, root / "versions"}) {
        struct stat info {};
        if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != effectiveUser ||
            (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
            return fail("the installation belongs to someone else (a package manager or another user)");
        }
    }
    if (::access(root.c_str(), W_OK) != 0) {
        return fail("the installation cannot be written");
    }
    return UpdateInstallation(root, *build);
}

StagedDownload::~StagedDownload()
{
    std::error_code ignored;
    fs::remove(path_, ignored);
}

fs::path UpdateInstallation::currentBundle() const
{
    std::error_code error;
    return fs::canonical(root_ / "current", error) / bundleName;
}

std::optional<fs::path> UpdateInstallation::currentFolder() const
{
    std::error_code error;
    const fs::path folder = fs::canonical(root_ / "current", error);
    if (error || folder.parent_path() != root_ / "versions" || !buildOfFolder(folder)) {
        return std::nullopt;
    }
    return folder;
}

std::int64_t UpdateInstallation::installedBuild() const
{
    const std::optional<fs::path> current = currentFolder();
    return std::max(runningBuild_, current ? buildOfFolder(*current).value_or(0) : 0);
}

std::unique_ptr<StagedDownload> UpdateInstallation::makeDownloadFile(QString* whyNot) const
{
    QString why;
    base::UniqueFd hold = holdInstallation(root_, Hold::shared, why);  // before the file exists
    if (!hold) {
        if (whyNot) {
            *whyNot = why;
        }
        return nullptr;
    }
    std::string pattern = (root_ / "versions" / ".download-XXXXXX").string();
    base::UniqueFd fd(::mkostemp(pattern.data(), O_CLOEXEC));
    if (!fd) {
        if (whyNot) {
            *whyNot = QStringLiteral("The update could not be downloaded.");
        }
        return nullptr;
    }
    return std::make_unique<StagedDownload>(std::move(fd), fs::path(pattern), std::move(hold));
}

void UpdateInstallation::removeLeftovers() const
{
    QString whyNot;
    const base::UniqueFd alone = holdInstallation(root_, Hold::alone, whyNot);
    if (!alone) {
        return;  // an update runs (it tidies after itself), or the lock is not the user's: the next time
    }
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(root_ / "versions", error)) {
        if (isTemporaryVersionEntry(entry.path().filename().string())) {
            std::error_code ignored;
            fs::remove_all(entry.path(), ignored);
        }
    }
    for (const fs::directory_entry& entry : fs::directory_iterator(root_, error)) {
        std::error_code ignored;
        if (entry.path().filename().string().starts_with(newLinkPrefix) && entry.is_symlink(ignored)) {
            fs::remove(entry.path(), ignored);
        }
    }
}

std::optional<QString> UpdateInstallation::install(const QByteArray& verifiedArchive, std::int64_t build,
                                                   const UpdateArchiveLimits& limits) const
{
    return installExtracted(
        build, [&](const fs::path& destination) { return extractUpdateArchive(verifiedArchive, destination, limits); });
}

std::optional<QString> UpdateInstallation::install(int verifiedArchiveFd, std::int64_t build,
                                                   const UpdateArchiveLimits& limits, const std::stop_token& stop) const
{
    return installExtracted(build, [&](const fs::path& destination) {
        return extractUpdateArchive(verifiedArchiveFd, destination, limits, stop);
    });
}

std::optional<QString> UpdateInstallation::installExtracted(std::int64_t build, const Extraction& extract) const
{
    if (build <= installedBuild()) {
        return QStringLiteral("The update is not newer than the installed version.");
    }
    QString whyNot;
    const base::UniqueFd hold = holdInstallation(root_, Hold::shared, whyNot);  // while its temporaries exist
    if (!hold) {
        return whyNot;
    }
    const fs::path versions = root_ / "versions";
    std::string pattern = (versions / ".incoming-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        return QStringLiteral("The update could not be unpacked.");
    }
    const fs::path staging = pattern;
    std::error_code error;
    const auto discard = [&](const QString& reason) {
        fs::remove_all(staging, error);
        return std::optional<QString>(reason);
    };

    if (std::optional<QString> failure = extract(staging)) {
        return discard(*failure);
    }
    // The archive holds exactly the bundle, whose own build is the feed's.
    for (const fs::directory_entry& entry : fs::directory_iterator(staging, error)) {
        if (entry.path().filename() != bundleName) {
            return discard(QStringLiteral("The update archive holds more than the application."));
        }
    }
    const fs::path newBundle = staging / bundleName;
    if (!fs::is_directory(fs::symlink_status(newBundle, error))) {
        return discard(QStringLiteral("The update archive does not hold the application."));
    }
    if (bundleBuild(newBundle) != build) {
        return discard(QStringLiteral("The update's build is not the one its feed announced."));
    }
    fs::permissions(staging, fs::perms(0755), error);
    // Everything extracted is on disk before anything can name it.
    {
        const base::UniqueFd folder(::open(staging.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!folder || ::syncfs(folder.get()) != 0) {
            return discard(QStringLiteral("The update could not be written."));
        }
    }

    const std::optional<fs::path> previous = currentFolder();
    const fs::path target = versions / std::to_string(build);
    if (previous && *previous == target) {
        return discard(QStringLiteral("The update is not newer than the installed version."));
    }
    // A folder of this build is a leftover that nothing names (the build is
    // newer than the installed one): it moves aside and goes with the tidying.
    if (fs::exists(fs::symlink_status(target, error))) {
        std::string aside = (versions / ".outgoing-XXXXXX").string();
        if (::mkdtemp(aside.data()) == nullptr || ::rename(target.c_str(), aside.c_str()) != 0) {
            return discard(QStringLiteral("The update could not be put in place."));
        }
    }
    if (::rename(staging.c_str(), target.c_str()) != 0) {
        return discard(QStringLiteral("The update could not be put in place."));
    }
    syncFolder(versions);

    const fs::path link = root_ / (newLinkPrefix + std::to_string(build));
    fs::remove(link, error);
    fs::create_symlink(fs::path("versions") / std::to_string(build), link, error);
    if (error || ::rename(link.c_str(), (root_ / "current").c_str()) != 0) {
        fs::remove(link, error);
        fs::remove_all(target, error);
        return QStringLiteral("The update could not be switched on.");
    }
    syncFolder(root_);
    std::vector<fs::path> keep{target, versions / std::to_string(runningBuild_)};
    if (previous) {
        keep.push_back(*previous);
    }
    tidy(keep);
    return std::nullopt;
}

void UpdateInstallation::tidy(const std::vector<fs::path>& keep) const
{
    // Never the folder "current" names, whatever else happens.
    std::vector<fs::path> kept = keep;
    if (const std::optional<fs::path> current = currentFolder()) {
        kept.push_back(*current);
    }
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(root_ / "versions", error)) {
        const bool leftover = isTemporaryVersionEntry(entry.path().filename().string());
        const bool version = buildOfFolder(entry.path()).has_value();
        if ((leftover || version) && std::find(kept.begin(), kept.end(), entry.path()) == kept.end()) {
            std::error_code ignored;
            fs::remove_all(entry.path(), ignored);
        }
    }
}
