/*
 * Builds the content of the required-update screen as plain values, without touching a widget, and
 * decides what its update button does. The releases are taken in the order given, and one line
 * budget is spent across all of them. The first release or line that does not fit sets notesCut
 * and ends the list.
 */
#include "updates/RequiredUpdatePresenter.h"

#include "updates/LocalizedDate.h"
#include "updates/VersionLabel.h"

namespace {

// The beginning of a text that is too long, ending in the cut mark; never
// half of a character.
QString shortened(const QString& text, qsizetype maxCharacters)
{
    if (text.size() <= maxCharacters) {
        return text;
    }
    // Sizes count UTF-16 units. With a limit of 3, two letters followed by an emoji (4 units)
    // would be cut inside its surrogate pair, so only the 2 letters are kept before the mark.
    qsizetype keep = maxCharacters;
    if (keep > 0 && text[keep - 1].isHighSurrogate()) {
        --keep;
    }
    return text.left(keep) + notesCutMark;
}

}  // namespace

RequiredUpdateScreen presentRequiredUpdate(const UpdateGate::Required& required, const QString& installedLabel,
                                           const QString& localeName, const QString& timeZoneId,
                                           const ReleaseNotesBounds& bounds)
{
    RequiredUpdateScreen screen;
    screen.title = QStringLiteral("Aggiornamento necessario");
    screen.message = QStringLiteral("Kelvane ") + versionLabel(required.latestVersion, required.latestBuild) +
                     QStringLiteral(" è disponibile.\nLa tua versione è la ") + installedLabel + u'.';
    screen.notesCaption = QStringLiteral("Note sulla versione:");
    std::size_t linesLeft = bounds.maxLines;
    for (const UpdateGate::Release& release : required.releases) {
        // Tested before a release is added, so a list of exactly maxReleases is not marked as cut.
        if (screen.releases.size() == bounds.maxReleases) {
            screen.notesCut = true;
            break;
        }
        // One line more than may be shown tells whether any is left out.
        std::vector<ReleaseNotes::Line> lines = ReleaseNotes::lines(release.notes, linesLeft + 1);
        if (lines.size() > linesLeft) {
            lines.resize(linesLeft);
            screen.notesCut = true;
        }
        // This cannot go below zero, as the lines were trimmed to the budget above. With 5 lines
        // left, a release of 5 leaves 0; the next one that has notes still shows its header, but
        // no lines, and is marked as cut.
        linesLeft -= lines.size();
        for (ReleaseNotes::Line& line : lines) {
            line.text = shortened(line.text, bounds.maxLineCharacters);
        }
        screen.releases.push_back(ReleaseBlock{
            .header = u'v' + shortened(versionLabel(release.version, release.build), bounds.maxLineCharacters),
            .critical = release.critical,
            .date = release.date ? abbreviatedDate(*release.date, localeName, timeZoneId) : QString(),
            .lines = std::move(lines),
        });
        if (screen.notesCut) {
            break;
        }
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
    // QUrl keeps the scheme in lower case, so "HTTPS" in the address matches too. An https address
    // without a host falls through to the default action, nothing.
    if (download && download->scheme() == QLatin1String("https") && !download->host().isEmpty()) {
        return {UpdateAction::Kind::openDownload, *download};
    }
    return {};
}

bool showsRequiredUpdateScreen(bool required, bool testUnderWay)
{
    return required && !testUnderWay;
}

QString requiredUpdateDeferredLogLine()
{
    return QStringLiteral("UpdateGate: update required during a test; the screen follows once the test has finished");
}
