#pragma once

// How the self-update module talks to the user: the windows of an update
// check. The widgets layer implements it; tests record it.

#include <QString>

#include <functional>

#include "updates/UpdateFeed.h"

class UpdateUserDriver {
public:
    virtual ~UpdateUserDriver() = default;

    // A check the user asked for found nothing newer.
    virtual void showUpToDate(const QString& installedLabel) = 0;
    // A newer version is out; `reply(true)` installs it, `reply(false)` not now.
    virtual void offerUpdate(const UpdateItem& item, const QString& installedLabel,
                             std::function<void(bool install)> reply) = 0;
    // The new version is installed and starts the next time the application does.
    virtual void showInstalled(const UpdateItem& item) = 0;
    // A check or an installation failed (for a forged update, that it was refused).
    virtual void showFailure(const QString& message) = 0;
};
