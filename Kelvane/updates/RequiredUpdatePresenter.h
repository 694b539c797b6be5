#pragma once

// What the required-update screen shows and does, from the gate's required
// update: the Italian title and message naming the offered and the installed
// version, one block per release (highest build first, as the gate sorts
// them) and the action of "Aggiorna".

#include <QString>
#include <QUrl>

#include <cstddef>
#include <optional>
#include <vector>

#include "updates/ReleaseNotes.h"
#include "updates/UpdateGate.h"

struct ReleaseBlock {
    QString header;         // "v" + version label
    bool critical = false;  // shows the "CRITICA" badge
    QString date;           // empty when the release has none
    std::vector<ReleaseNotes::Line> lines;
};

struct RequiredUpdateScreen {
    QString title;
    QString message;  // two lines
    QString notesCaption;
    std::vector<ReleaseBlock> releases;
    // Releases or lines were left out: the notes end in notesCutMark.
    bool notesCut = false;
    QString quitTitle;
    QString updateTitle;
};

inline const QString notesCutMark = QStringLiteral("…");

// How much of the notes the screen shows, whatever the status document
// holds: the first releases, the first lines of notes over all of them, and
// of each line its beginning; what is left out ends in notesCutMark.
struct ReleaseNotesBounds {
    std::size_t maxReleases = 20;
    std::size_t maxLines = 400;
    qsizetype maxLineCharacters = 1000;
};

// `installedLabel` is the running application's version label; dates are
// shown in the locale and time zone given (empty: the user's).
RequiredUpdateScreen presentRequiredUpdate(const UpdateGate::Required& required, const QString& installedLabel,
                                           const QString& localeName = {}, const QString& timeZoneId = {},
                                           const ReleaseNotesBounds& bounds = {});

inline constexpr const char* criticalBadge = "CRITICA";

// "Aggiorna": the updater's check when this build has one; else the
// download address, only when it is https; else nothing.
struct UpdateAction {
    enum class Kind { checkForUpdates, openDownload, nothing };
    Kind kind = Kind::nothing;
    QUrl url;
};
UpdateAction updateAction(bool hasUpdater, const std::optional<QUrl>& download);

// Whether the main window shows the required-update screen: while an update
// is required, except while a test is being prepared or runs, which keeps
// its dashboard (and its stop control) until it has ended; the screen
// follows at once then.
bool showsRequiredUpdateScreen(bool required, bool testUnderWay);
// The session-log line written once when a required update waits for a test.
QString requiredUpdateDeferredLogLine();
