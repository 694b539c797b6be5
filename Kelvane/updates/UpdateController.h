#pragma once

// The self-update module's controller. It reads the signed feed over https,
// offers the newest build above the installed one (the running build, or a
// newer one already installed for the next launch), downloads its archive
// into a file of the installation's own (exactly the announced length, at
// most `maxArchiveBytes`, refused as soon as more arrives), verifies the
// Ed25519 signature over the file's exact bytes before anything else reads
// them, and lets the installation extract it safely and switch to it. The
// download is written as it arrives and the verification and extraction
// read the file a block at a time on a thread of their own, so neither the
// memory used nor the GUI thread depends on the archive's size. A forged,
// truncated or older archive is refused and the user told; the running
// version is never touched by a failure.
//
// Automatic checks run once a day while the updater is started and they are
// on; with automatic downloads on, what they find is installed without a
// question or a message (it starts with the next launch), else it is offered.
// A refused or failed installation is always reported. The two
// settings and the date of the last check live in a small settings file.
// When it starts and at every check, it removes what an update killed midway
// in an earlier run left in the installation (UpdateInstallation).

#include <QObject>
#include <QSettings>
#include <QString>
#include <QUrl>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

#include "updates/UpdateFeed.h"
#include "updates/UpdateInstallation.h"
#include "updates/UpdateSignature.h"
#include "updates/UpdaterController.h"

class UpdateUserDriver;
class WebClient;

namespace platform {
class Bundle;
class Clock;
class RepeatingTimer;
class Scheduler;
class SerialQueue;
}  // namespace platform

class UpdateController final : public UpdaterController {
public:
    struct Services {
        platform::Scheduler* scheduler = nullptr;
        const platform::Clock* clock = nullptr;
        WebClient* web = nullptr;
        UpdateUserDriver* userDriver = nullptr;
        std::filesystem::path settingsFile;
        QString installedLabel;
    };

    struct Options {
        std::chrono::milliseconds feedDeadline{30'000};
        std::int64_t maxFeedBytes = 1 << 20;
        std::chrono::milliseconds archiveDeadline{15 * 60'000};
        std::int64_t maxArchiveBytes = std::int64_t(1) << 30;
        std::chrono::seconds checkInterval{86'400};
        UpdateArchiveLimits extraction;
    };

    UpdateController(QUrl feedURL, Ed25519PublicKey key, UpdateInstallation installation, Services services,
                     Options options);
    UpdateController(QUrl feedURL, Ed25519PublicKey key, UpdateInstallation installation, Services services);
    ~UpdateController() override;

    // The controllers' factory for `Updater`: a controller only when the
    // application runs from an installation it may update (see
    // UpdateInstallation), as the effective user.
    using Factory = std::function<std::unique_ptr<UpdaterController>(const QUrl& feedURL, const Ed25519PublicKey& key)>;
    static Factory factory(const platform::Bundle* bundle, const Services& services, uid_t effectiveUser);
    // Where the application keeps the two settings and the last check:
    // <Application Support>/Kelvane/updates.ini.
    static std::filesystem::path defaultSettingsFile();

    void startUpdater() override;
    void checkForUpdates() override;
    bool automaticallyChecksForUpdates() const override;
    void setAutomaticallyChecksForUpdates(bool on) override;
    bool automaticallyDownloadsUpdates() const override;
    void setAutomaticallyDownloadsUpdates(bool on) override;
    std::optional<QDateTime> lastUpdateCheckDate() const override;

    bool isBusy() const { return busy_; }
    const UpdateInstallation& installation() const { return installation_; }

private:
    void check(bool userInitiated);
    // The outcome of a check: the feed read, or none when it could not be
    // fetched or read.
    void answerCheck(const std::optional<UpdateFeed>& feed);
    // Asks the user whether to install the item; a yes installs it.
    void offer(const UpdateItem& item);
    void install(const UpdateItem& item);
    void verifyAndInstall(const UpdateItem& item, std::shared_ptr<StagedDownload> download);
    void finish(const std::optional<QString>& failure, const UpdateItem& item);
    QByteArray userAgent() const;
    void scheduleAutomaticChecks();
    QDateTime currentDate() const;

    QUrl feedURL_;
    Ed25519PublicKey key_;
    UpdateInstallation installation_;
    Services services_;
    Options options_;
    std::unique_ptr<QSettings> settings_;
    std::unique_ptr<platform::RepeatingTimer> automatic_;
    bool started_ = false;
    bool busy_ = false;
    // The user asked for the check under way (or joined it), so its outcome
    // is shown whatever it is.
    bool userWaiting_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    // Verification and extraction, one at a time, off the GUI thread; asked
    // to stop and joined when the controller goes.
    std::stop_source stop_;
    std::unique_ptr<platform::SerialQueue> worker_;
};
