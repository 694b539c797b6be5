/*
 * Drives an update from feed to installed build as a chain of callbacks. check() fetches the feed,
 * answerCheck() picks an item, and install(), reached directly or through offer(), downloads the
 * archive. verifyAndInstall() then works on a queue of its own and posts the result back to
 * finish(). busy_ stays true along the whole chain, so a second check only joins the first, while
 * userWaiting_ decides whether an uneventful outcome is shown. Callbacks that may outlive the
 * controller hold a weak pointer to alive_ and return once it has expired.
 */
#include "updates/UpdateController.h"

#include <QFile>
#include <QTimeZone>

#include <sys/stat.h>

#include "Platform/Bundle.h"
#include "Platform/Clock.h"
#include "Platform/Paths.h"
#include "Platform/Scheduler.h"
#include "Platform/SerialQueue.h"
#include "common/SettingsFormat.h"
#include "web/WebClient.h"
#include "updates/UpdateFeed.h"
#include "updates/UpdateUserDriver.h"
#include "updates/VersionLabel.h"

namespace {

// These names are the stored form of the settings: renaming one makes existing files fall back to
// the default.
const QString checksKey = QStringLiteral("automaticallyChecks");
const QString downloadsKey = QStringLiteral("automaticallyDownloads");
const QString lastCheckKey = QStringLiteral("lastCheck");

}  // namespace

QDateTime UpdateController::currentDate() const
{
    // The last check date and the test for a due check both use this clock, cut to whole
    // milliseconds.
    const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(services_.clock->now().time_since_epoch());
    return QDateTime::fromMSecsSinceEpoch(since.count(), QTimeZone::utc());
}

// settings_ is opened from services_, not from the parameter, which has been moved from by then;
// this relies on services_ being declared before settings_. Nothing is fetched until
// startUpdater() or checkForUpdates().
UpdateController::UpdateController(QUrl feedURL, Ed25519PublicKey key, UpdateInstallation installation,
                                   Services services, Options options)
    : feedURL_(std::move(feedURL))
    , key_(key)
    , installation_(std::move(installation))
    , services_(std::move(services))
    , options_(options)
    , settings_(
          std::make_unique<QSettings>(QString::fromStdString(services_.settingsFile.string()), SettingsFormat::ini()))
{}

UpdateController::UpdateController(QUrl feedURL, Ed25519PublicKey key, UpdateInstallation installation,
                                   Services services)
    : UpdateController(std::move(feedURL), key, std::move(installation), std::move(services), Options{})
{}

UpdateController::~UpdateController()
{
    *alive_ = false;
    // The stop request comes before the queue is destroyed, so that work under way can end early
    // instead of being waited for in full.
    stop_.request_stop();
    worker_.reset();
}

// The returned function keeps copies of the bundle's path and of the services, so the bundle
// itself is not needed later. The pointers inside the services are only copied as pointers and
// must outlive each controller made. A null result means that there is no bundle or no
// installation that may be updated.
UpdateController::Factory UpdateController::factory(const platform::Bundle* bundle, const Services& services,
                                                    uid_t effectiveUser)
{
    std::optional<std::filesystem::path> bundlePath;
    if (bundle) {
        bundlePath = bundle->bundlePath();
    }
    return [bundlePath, services, effectiveUser](const QUrl& feedURL,
                                                 const Ed25519PublicKey& key) -> std::unique_ptr<UpdaterController> {
        if (!bundlePath) {
            return nullptr;
        }
        std::optional<UpdateInstallation> installation = UpdateInstallation::forBundle(*bundlePath, effectiveUser);
        if (!installation) {
            return nullptr;
        }
        return std::make_unique<UpdateController>(feedURL, key, std::move(*installation), services);
    };
}

std::filesystem::path UpdateController::defaultSettingsFile()
{
    return platform::Paths::applicationSupportDirectory() / "Kelvane" / "updates.ini";
}

void UpdateController::startUpdater()
{
    // A second start would otherwise clear leftovers while an update may be using its files.
    if (started_) {
        return;
    }
    started_ = true;
    // What an update killed midway in an earlier run left behind.
    installation_.removeLeftovers();
    scheduleAutomaticChecks();
}

void UpdateController::scheduleAutomaticChecks()
{
    // Dropping the old timer first lets this method serve for switching off as well as on, and
    // keeps repeated calls from leaving two timers.
    automatic_.reset();
    if (!started_ || !automaticallyChecksForUpdates()) {
        return;
    }
    automatic_ = std::make_unique<platform::RepeatingTimer>(*services_.scheduler, options_.checkInterval,
                                                            [this] { check(false); });
    automatic_->start();
    // A day or more since the last check (or none yet): check now as well.
    const std::optional<QDateTime> last = lastUpdateCheckDate();
    const QDateTime now = currentDate();
    // With the default interval of 86400 seconds, a check 90000 seconds ago is due now, while one
    // 3600 seconds ago is left to the timer.
    if (!last || last->secsTo(now) >= options_.checkInterval.count()) {
        // Unlike the timer, this scheduled call is not owned by the controller, so it must test
        // that the controller still exists.
        std::weak_ptr<bool> alive = alive_;
        services_.scheduler->schedule(std::chrono::nanoseconds::zero(), [this, alive] {
            if (!alive.expired()) {
                check(false);
            }
        });
    }
}

void UpdateController::checkForUpdates()
{
    check(true);
}

bool UpdateController::automaticallyChecksForUpdates() const
{
    // Automatic checks are on until the user has stored a choice; automatic downloads are off.
    return settings_->value(checksKey, true).toBool();
}

void UpdateController::setAutomaticallyChecksForUpdates(bool on)
{
    settings_->setValue(checksKey, on);
    settings_->sync();
    // Comes after the value is stored, because the scheduling reads the setting back. Before
    // startUpdater() it starts nothing.
    scheduleAutomaticChecks();
}

bool UpdateController::automaticallyDownloadsUpdates() const
{
    return settings_->value(downloadsKey, false).toBool();
}

void UpdateController::setAutomaticallyDownloadsUpdates(bool on)
{
    // answerCheck() reads this when the feed arrives, so a change also counts for a check already
    // under way.
    settings_->setValue(downloadsKey, on);
    settings_->sync();
}

std::optional<QDateTime> UpdateController::lastUpdateCheckDate() const
{
    // A missing or unreadable date gives an invalid QDateTime and so no value, which makes a check
    // due at once.
    const QDateTime date = QDateTime::fromString(settings_->value(lastCheckKey).toString(), Qt::ISODate);
    return date.isValid() ? std::optional<QDateTime>(date) : std::nullopt;
}

void UpdateController::check(bool userInitiated)
{
    if (busy_) {
        // The check under way answers the user too.
        userWaiting_ = userWaiting_ || userInitiated;
        return;
    }
    // Set here and cleared in answerCheck(), in offer() on a no, or in finish(). Any new way to
    // end a check must clear it too, or no later check will run.
    busy_ = true;
    userWaiting_ = userInitiated;
    // Reached only when no check is under way, so no download or extraction of this controller can
    // lose its files here.
    installation_.removeLeftovers();
    const QDateTime now = currentDate();
    // Stored before the answer is known, so a failed check counts as well and is not repeated at
    // the next start within the interval.
    settings_->setValue(lastCheckKey, now.toUTC().toString(Qt::ISODate));
    settings_->sync();

    WebRequest request;
    request.url = feedURL_;
    request.headers = {{"User-Agent", userAgent()}};
    request.timeout = options_.feedDeadline;
    request.deadline = options_.feedDeadline;
    request.maxBodyBytes = options_.maxFeedBytes;
    request.ignoreCache = true;
    std::weak_ptr<bool> alive = alive_;
    services_.web->send(request, [this, alive](const WebResponse& response) {
        if (alive.expired()) {
            return;
        }
        // Stays empty for another status code as well as for an unreadable body; answerCheck()
        // treats both alike.
        std::optional<UpdateFeed> feed;
        if (response.statusCode == 200) {
            feed = UpdateFeed::decode(response.body);
        }
        answerCheck(feed);
    });
}

void UpdateController::answerCheck(const std::optional<UpdateFeed>& feed)
{
    if (!feed) {
        busy_ = false;
        // An automatic check that cannot reach the feed stays silent; the next one tries again.
        if (userWaiting_) {
            services_.userDriver->showFailure(
                QStringLiteral("Kelvane could not check for updates. "
                               "Try again later."));
        }
        return;
    }
    // Compared with what "current" names, not only with what runs: an
    // update installed since this version started is not offered again.
    const std::int64_t installed = installation_.installedBuild();
    const std::optional<UpdateItem> item = feed->newestAbove(installed);
    if (!item) {
        busy_ = false;
        if (userWaiting_) {
            // Tells "already installed, waiting for a restart" from "up to date". With build 40
            // running, 42 installed and 42 the newest in the feed, nothing is above 42, but the
            // newest above 40 is 42, so the user hears that it is installed.
            const std::optional<UpdateItem> pending = feed->newestAbove(installation_.runningBuild());
            if (pending && pending->build == installed) {
                services_.userDriver->showInstalled(*pending);
            } else {
                services_.userDriver->showUpToDate(services_.installedLabel);
            }
        }
        return;
    }
    // A user who asked is shown the offer even with automatic downloads on.
    if (!userWaiting_ && automaticallyDownloadsUpdates()) {
        install(*item);
        return;
    }
    offer(*item);
}

void UpdateController::offer(const UpdateItem& item)
{
    // busy_ stays true while the question is open, so a timer check cannot raise a second offer.
    // The answer may come after the controller is gone.
    std::weak_ptr<bool> alive = alive_;
    services_.userDriver->offerUpdate(item, services_.installedLabel, [this, alive, item](bool yes) {
        if (alive.expired()) {
            return;
        }
        if (yes) {
            // After a yes the user expects a result, even if the check itself was automatic.
            userWaiting_ = true;
            install(item);
        } else {
            busy_ = false;
        }
    });
}

QByteArray UpdateController::userAgent() const
{
    return "Kelvane/" + QByteArray::number(static_cast<qlonglong>(installation_.runningBuild()));
}

void UpdateController::install(const UpdateItem& item)
{
    // Refused on the announced length alone, before a file is made or a byte fetched. The default
    // limit is 1 << 30, or 1073741824 bytes.
    if (item.length > options_.maxArchiveBytes) {
        finish(QStringLiteral("The update is larger than Kelvane accepts."), item);
        return;
    }
    QString whyNot;
    std::shared_ptr<StagedDownload> download = installation_.makeDownloadFile(&whyNot);
    if (!download) {
        finish(whyNot, item);
        return;
    }
    auto file = std::make_shared<QFile>();
    // The descriptor belongs to the staged download: closing this QFile must leave it open for the
    // size check, the verification and the extraction. Unbuffered writes go straight to the
    // descriptor.
    if (!file->open(download->fd(), QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::DontCloseHandle)) {
        finish(QStringLiteral("The update could not be downloaded."), item);
        return;
    }
    WebRequest request;
    request.url = item.archiveURL;
    // The exact bytes that were signed: no content coding on the way.
    request.headers = {{"User-Agent", userAgent()}, {"Accept-Encoding", "identity"}};
    // With the default deadline of 900000 ms this gives 60000 ms; a deadline shorter than a minute
    // lowers it further.
    request.timeout = std::min(options_.archiveDeadline, std::chrono::milliseconds(60'000));
    request.deadline = options_.archiveDeadline;
    request.maxBodyBytes = item.length;
    // The request gets a bare pointer, so the callback below holds the shared file, and the
    // download that owns its descriptor, until the answer has come.
    request.bodySink = file.get();
    request.ignoreCache = true;
    std::weak_ptr<bool> alive = alive_;
    // The download file is gone before a failure is reported.
    services_.web->send(request, [this, alive, item, download, file](const WebResponse& response) mutable {
        file->close();
        if (alive.expired()) {
            return;
        }
        if (response.statusCode != 200) {
            download.reset();
            finish(QStringLiteral("The update could not be downloaded."), item);
            return;
        }
        struct stat written {};
        // The body limit only stops an archive that is too long; this catches a short one. If 5000
        // bytes were announced and 4096 arrived, it is refused before the signature is tried.
        if (::fstat(download->fd(), &written) != 0 || written.st_size != item.length) {
            download.reset();
            finish(QStringLiteral("The update was refused: its size is not the announced one."), item);
            return;
        }
        verifyAndInstall(item, std::move(download));
    });
}

void UpdateController::verifyAndInstall(const UpdateItem& item, std::shared_ptr<StagedDownload> download)
{
    // Made at the first verified download attempt and then kept, so a controller that never
    // downloads has no queue.
    if (!worker_) {
        worker_ = std::make_unique<platform::SerialQueue>("KelvaneUpdates");
    }
    std::weak_ptr<bool> alive = alive_;
    // The work uses copies of the key, installation, limits and stop token and does not touch the
    // controller's members. It carries "this" only for the callback posted at the end.
    worker_->async([this, alive, item, download = std::move(download), key = key_, installation = installation_,
                    limits = options_.extraction, stop = stop_.get_token(), scheduler = services_.scheduler]() mutable {
        std::optional<QString> failure;
        // The signature covers the exact bytes; nothing reads them before.
        if (!verifyFileSignature(download->fd(), item.signature, key, stop)) {
            failure = QStringLiteral("The update was refused: it is not signed by the maker of Kelvane.");
        } else {
            // Runs only once the signature holds; an empty result means success.
            failure = installation.install(download->fd(), item.build, limits, stop);
        }
        // The download file is gone before the outcome is reported.
        download.reset();
        // finish() changes busy_ and calls the user driver, so it is posted to the scheduler
        // instead of being called on the worker's thread.
        scheduler->post([this, alive, item, failure] {
            if (!alive.expired()) {
                finish(failure, item);
            }
        });
    });
}

void UpdateController::finish(const std::optional<QString>& failure, const UpdateItem& item)
{
    // Cleared before the driver is called, so a new check can begin from there. Failures found
    // before the download starts end here too.
    busy_ = false;
    if (failure) {
        // A forged or broken update is always reported, even from an
        // automatic check: the user must know that one was refused.
        services_.userDriver->showFailure(*failure);
        return;
    }
    // An automatic download installs quietly: the new version simply starts
    // with the next launch.
    if (userWaiting_) {
        services_.userDriver->showInstalled(item);
    }
}
