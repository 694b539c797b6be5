/*
 * Decides once, at construction, whether there is a controller, and forwards each later call to
 * it. Both the start-up path and a user's check go through startIfNeeded(), which keeps the start
 * single.
 */
#include "updates/Updater.h"

#include "Platform/Bundle.h"

Updater::Info Updater::Info::fromBundle(const platform::Bundle* bundle)
{
    if (!bundle) {
        return {};
    }
    return Info{bundle->infoString("UpdateFeedURL"), bundle->infoString("UpdatePublicEDKey")};
}

Updater::Updater(const Info& info, const ControllerFactory& factory)
{
    // A missing entry becomes empty text, which then fails the prefix test or the key decoding.
    const std::string feed = info.feedURL.value_or(std::string());
    const std::optional<Ed25519PublicKey> key = decodePublicKey(info.publicKey.value_or(std::string()));
    if (!key || !feed.starts_with("https://") || !factory) {
        return;
    }
    const QUrl feedURL(QString::fromStdString(feed), QUrl::StrictMode);
    if (!feedURL.isValid() || feedURL.host().isEmpty()) {
        return;
    }
    controller_ = factory(feedURL, *key);
}

void Updater::startIfNeeded()
{
    // The flag is set before the call, so a re-entrant call cannot start the updater twice.
    if (controller_ && !started_) {
        started_ = true;
        controller_->startUpdater();
    }
}

void Updater::checkForUpdates()
{
    if (!controller_) {
        return;
    }
    // A user's check may come before the start-up one, so the updater is started first.
    startIfNeeded();
    controller_->checkForUpdates();
}

bool Updater::checksAutomatically() const
{
    return controller_ && controller_->automaticallyChecksForUpdates();
}

void Updater::setChecksAutomatically(bool on)
{
    if (controller_) {
        controller_->setAutomaticallyChecksForUpdates(on);
    }
}

bool Updater::downloadsAutomatically() const
{
    return controller_ && controller_->automaticallyDownloadsUpdates();
}

void Updater::setDownloadsAutomatically(bool on)
{
    if (controller_) {
        controller_->setAutomaticallyDownloadsUpdates(on);
    }
}

std::optional<QDateTime> Updater::lastCheckDate() const
{
    return controller_ ? controller_->lastUpdateCheckDate() : std::nullopt;
}
