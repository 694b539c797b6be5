#pragma once

// The application's one point of contact with the self-update module. It
// holds a controller only for builds whose information property list names
// an https update feed ("UpdateFeedURL", beginning "https://" exactly) and a
// public key ("UpdatePublicEDKey") that decodes strictly from Base64 to the
// 32 bytes of an Ed25519 key, and only when the factory gives one (it does
// not for an installation the user may not update). Without a controller
// every operation does nothing and the settings read false. The updater is
// started at most once per process, by whichever caller comes first.

#include <QDateTime>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "updates/UpdateSignature.h"
#include "updates/UpdaterController.h"

namespace platform {
class Bundle;
}

class Updater {
public:
    struct Info {
        std::optional<std::string> feedURL;    // "UpdateFeedURL", when a string
        std::optional<std::string> publicKey;  // "UpdatePublicEDKey", when a string
        static Info fromBundle(const platform::Bundle* bundle);
    };

    using ControllerFactory =
        std::function<std::unique_ptr<UpdaterController>(const QUrl& feedURL, const Ed25519PublicKey& key)>;

    Updater(const Info& info, const ControllerFactory& factory);

    UpdaterController* controller() const { return controller_.get(); }
    bool started() const { return started_; }

    void startIfNeeded();
    void checkForUpdates();
    bool checksAutomatically() const;
    void setChecksAutomatically(bool on);
    bool downloadsAutomatically() const;
    void setDownloadsAutomatically(bool on);
    std::optional<QDateTime> lastCheckDate() const;

private:
    std::unique_ptr<UpdaterController> controller_;
    bool started_ = false;
};
