#pragma once

// The settings window's logic. The Updates tab keeps three values of its own,
// taken from the updater once when the tab is made: the two automatic
// settings and the date of the last check. The last-check phrase is made
// anew from that date and the time at which the row is drawn. A toggle writes through to the
// updater only when its value changes; turning automatic checks off leaves
// the download setting as it is (its toggle is disabled, keeping its value).
// "Check Now" asks the updater and then shows the date it reports.

#include <QDateTime>
#include <QString>
#include <QUrl>

#include <optional>

class Updater;

class UpdateSettingsState {
public:
    // `checksCriticalUpdates`: the build has a status address, so the
    // required-update gate checks for critical updates.
    UpdateSettingsState(Updater& updater, bool checksCriticalUpdates);

    bool hasUpdater() const { return hasUpdater_; }
    bool checksCriticalUpdates() const { return checksCriticalUpdates_; }
    bool checks() const { return checks_; }
    bool downloads() const { return downloads_; }
    const std::optional<QDateTime>& lastCheck() const { return lastCheck_; }

    void setChecks(bool on);
    void setDownloads(bool on);
    void checkNow();

private:
    Updater& updater_;
    bool hasUpdater_;
    bool checksCriticalUpdates_;
    bool checks_;
    bool downloads_;
    std::optional<QDateTime> lastCheck_;
};

// What the Updates tab shows for a state.
struct UpdateSettingsView {
    bool showsAutomaticSection = false;  // the toggles, last check and "Check Now"
    bool downloadsEnabled = false;
    QString footer;
    QString installedVersion;
    QString lastCheck;
    bool showsUpdatesOff = false;  // the "no signed feed" line in their place
    // The critical-updates section: only a build that checks for them says so.
    bool showsCriticalSection = false;
};

UpdateSettingsView presentUpdateSettings(const UpdateSettingsState& state, const QString& installedLabel,
                                         const QDateTime& now, const QString& localeName = {});

// The fixed texts of the settings window.
namespace SettingsTexts {
inline const QString updatesTabTitle = QStringLiteral("Updates");
inline const QString aboutTabTitle = QStringLiteral("About");
inline const QString checksToggle = QStringLiteral("Check for updates automatically");
inline const QString downloadsToggle = QStringLiteral("Download and install automatically");
inline const QString installedVersion = QStringLiteral("Installed version");
inline const QString lastCheck = QStringLiteral("Last check");
inline const QString checkNow = QStringLiteral("Check Now");
inline const QString never = QStringLiteral("Never");
inline const QString downloadsFooter =
    QStringLiteral("Updates download on their own and install when you quit Kelvane.");
inline const QString askFooter =
    QStringLiteral("When a new version is out, Kelvane shows its notes and asks whether to install it.");
inline const QString updatesOff = QStringLiteral("Updates are off in this build (no signed feed).");
inline const QString criticalTitle = QStringLiteral("Critical updates");
inline const QString criticalText = QStringLiteral(
    "Kelvane always checks for them, at launch and every 6 hours, even with automatic checks off. When one is out, "
    "the window shows its notes and asks you to update before going on.");
inline const QString productName = QStringLiteral("Kelvane");
inline const QString makerName = QStringLiteral("Orvenna");
inline const QString makerCredit = QStringLiteral("by Orvenna");
inline const QString freeStatement = QStringLiteral("This app is free and does not collect any user data.");
inline const QString contributionInvite = QStringLiteral("If you find it useful, a contribution is appreciated:");
inline const QString donationLink = QStringLiteral("Buy me a coffee ☕");
inline const QString separator = QStringLiteral("·");
inline const QString freeSoftwareCredit =
    QStringLiteral("Self-updates are built on the free software libsodium and libarchive.");
}  // namespace SettingsTexts

// The About tab's addresses (build settings) and texts.
struct AboutLinks {
    QUrl productSite;
    QUrl makerSite;
    QUrl donation;
};
AboutLinks aboutLinks();
// "Version " + the installed label.
QString aboutVersionLine(const QString& installedLabel);
// The product site's link label: its host name alone.
QString productSiteLabel(const QUrl& productSite);
