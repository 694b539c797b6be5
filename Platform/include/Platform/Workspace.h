#pragma once

// Opening addresses with the desktop: the stand-in for the workspace's
// open(_:) of a URL or a file URL.
//
// Web and file addresses go to the desktop's handler. The system-settings
// addresses of the platform the product was written for have no desktop
// handler here; a pane that has a stand-in is opened through the handler
// registered for it (the Login Items pane, for example, runs the daemon's
// approval step), and any other such address is reported as not opened.

#include <QString>
#include <QUrl>

#include <functional>
#include <map>

namespace platform {

class Workspace {
public:
    virtual ~Workspace() = default;

    // False when the address could not be opened.
    virtual bool openURL(const QUrl& url) = 0;
};

// The address of the Login Items pane of System Settings.
inline QUrl loginItemsSettingsURL()
{
    return QUrl(QStringLiteral("x-apple.systempreferences:com.apple.LoginItems-Settings.extension"));
}

// The System Settings application, opened when a pane cannot be.
inline QUrl systemSettingsApplicationURL()
{
    return QUrl::fromLocalFile(QStringLiteral("/System/Applications/System Settings.app"));
}

// The desktop's workspace (QDesktopServices). Call on the GUI thread.
class DesktopWorkspace final : public Workspace {
public:
    using PaneHandler = std::function<bool()>;

    bool openURL(const QUrl& url) override;

    // What opens a system-settings address (compared whole); the handler
    // returns whether the pane was shown. Replaces an earlier handler.
    void setPaneHandler(const QUrl& url, PaneHandler handler);

    // Whether an address belongs to the system settings of the original
    // platform (its scheme, or the System Settings application).
    static bool isSystemSettingsURL(const QUrl& url);

private:
    std::map<QString, PaneHandler> panes_;
};

}  // namespace platform
