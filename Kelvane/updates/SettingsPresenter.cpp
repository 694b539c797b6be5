/*
 * Holds the state behind the update settings and turns it into what the tab displays. The state
 * object works on its own copies of the updater's values and passes changes on, while
 * presentUpdateSettings() only reads it. A caller therefore presents the state again after each
 * change to see the effect.
 */
#include "updates/SettingsPresenter.h"

#include "updates/LocalizedDate.h"
#include "updates/Updater.h"

UpdateSettingsState::UpdateSettingsState(Updater& updater, bool checksCriticalUpdates)
    : updater_(updater)
    , hasUpdater_(updater.controller() != nullptr)
    , checksCriticalUpdates_(checksCriticalUpdates)
    , checks_(updater.checksAutomatically())
    , downloads_(updater.downloadsAutomatically())
    , lastCheck_(updater.lastCheckDate())
{}

void UpdateSettingsState::setChecks(bool on)
{
    // Compared with the value kept here, not with the updater's, so a change made elsewhere is not
    // noticed.
    if (on == checks_) {
        return;
    }
    checks_ = on;
    updater_.setChecksAutomatically(on);
}

void UpdateSettingsState::setDownloads(bool on)
{
    if (on == downloads_) {
        return;
    }
    downloads_ = on;
    updater_.setDownloadsAutomatically(on);
}

void UpdateSettingsState::checkNow()
{
    updater_.checkForUpdates();
    // Read after the request, so it is the date the updater reports once that call has returned.
    lastCheck_ = updater_.lastCheckDate();
}

UpdateSettingsView presentUpdateSettings(const UpdateSettingsState& state, const QString& installedLabel,
                                         const QDateTime& now, const QString& localeName)
{
    UpdateSettingsView view;
    view.installedVersion = installedLabel;
    view.showsAutomaticSection = state.hasUpdater();
    view.showsUpdatesOff = !state.hasUpdater();
    view.showsCriticalSection = state.checksCriticalUpdates();
    view.downloadsEnabled = state.checks();
    // Both settings must be on: with downloads on but checks off, the footer is the one about
    // asking.
    view.footer = state.checks() && state.downloads() ? SettingsTexts::downloadsFooter : SettingsTexts::askFooter;
    view.lastCheck = state.lastCheck() ? relativeDatePhrase(*state.lastCheck(), now, localeName) : SettingsTexts::never;
    return view;
}

AboutLinks aboutLinks()
{
    // The order must match the fields of AboutLinks: product, maker, donation. QStringLiteral
    // needs each macro to be a string literal.
    return AboutLinks{
        QUrl(QStringLiteral(KELVANE_PRODUCT_SITE_URL)),
        QUrl(QStringLiteral(KELVANE_MAKER_SITE_URL)),
        QUrl(QStringLiteral(KELVANE_DONATION_URL)),
    };
}

QString aboutVersionLine(const QString& installedLabel)
{
    return QStringLiteral("Version ") + installedLabel;
}

QString productSiteLabel(const QUrl& productSite)
{
    return productSite.host();
}
