/*
 * Opens URLs through the desktop, except system settings URLs, which go to handlers registered for
 * the exact URL string and yield false when none is set.
 */
#include "Platform/Workspace.h"

#include <QDesktopServices>

namespace platform {

bool DesktopWorkspace::openURL(const QUrl& url)
{
    if (!url.isValid()) {
        return false;
    }
    if (isSystemSettingsURL(url)) {
        const auto found = panes_.find(url.toString());
        return found != panes_.end() && found->second && found->second();
    }
    return QDesktopServices::openUrl(url);
}

void DesktopWorkspace::setPaneHandler(const QUrl& url, PaneHandler handler)
{
    // A second handler for the same URL replaces the first; an empty one makes openURL() return
    // false.
    panes_[url.toString()] = std::move(handler);
}

bool DesktopWorkspace::isSystemSettingsURL(const QUrl& url)
{
    if (url.scheme() == QLatin1String("x-apple.systempreferences")) {
        return true;
    }
    return url.isLocalFile() && url.toLocalFile() == systemSettingsApplicationURL().toLocalFile();
}

}  // namespace platform
