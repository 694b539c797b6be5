#include "updates/RequiredUpdatePresenter.h"

#include "updates/LocalizedDate.h"
#include "updates/VersionLabel.h"

RequiredUpdateScreen presentRequiredUpdate(const UpdateGate::Required& required, const QString& installedLabel,
                                           const QString& localeName, const QString& timeZoneId)
{
    RequiredUpdateScreen screen;
    screen.title = QStringLiteral("Aggiornamento necessario");
    screen.message = QStringLiteral("Kelvane ") + versionLabel(required.latestVersion, required.latestBuild) +
                     QStringLiteral(" è disponibile.\nLa tua versione è la ") + installedLabel + u'.';
    screen.notesCaption = QStringLiteral("Note sulla versione:");
    for (const UpdateGate::Release& release : required.releases) {
        screen.releases.push_back(ReleaseBlock{
            .header = u'v' + versionLabel(release.version, release.build),
            .critical = release.critical,
            .date = release.date ? abbreviatedDate(*release.date, localeName, timeZoneId) : QString(),
            .lines = ReleaseNotes::lines(release.notes),
        });
    }
    screen.quitTitle = QStringLiteral("Esci");
    screen.updateTitle = QStringLiteral("Aggiorna");
    return screen;
}

UpdateAction updateAction(bool hasUpdater, const std::optional<QUrl>& download)
{
    if (hasUpdater) {
        return {UpdateAction::Kind::checkForUpdates, {}};
    }
    if (download && download->scheme() == QLatin1String("https") && !download->host().isEmpty()) {
        return {UpdateAction::Kind::openDownload, *download};
    }
    return {};
}

bool showsRequiredUpdateScreen(bool required, bool testRunning)
{
    return required && !testRunning;
}

QString requiredUpdateDeferredLogLine()
{
    return QStringLiteral("UpdateGate: update required during a test; the screen follows once the test has finished");
}
