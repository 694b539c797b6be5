#pragma once

// What the application asks of the self-update module's controller: start
// its updater, check on the user's behalf, the two automatic settings and
// the date of the last check. `Updater` is the only caller.

#include <QDateTime>

#include <optional>

class UpdaterController {
public:
    virtual ~UpdaterController() = default;

    // Starts the updater: automatic checks from now on, when they are on.
    virtual void startUpdater() = 0;
    // A check the user asked for: its outcome is always shown.
    virtual void checkForUpdates() = 0;

    virtual bool automaticallyChecksForUpdates() const = 0;
    virtual void setAutomaticallyChecksForUpdates(bool on) = 0;
    virtual bool automaticallyDownloadsUpdates() const = 0;
    virtual void setAutomaticallyDownloadsUpdates(bool on) = 0;
    virtual std::optional<QDateTime> lastUpdateCheckDate() const = 0;
};
