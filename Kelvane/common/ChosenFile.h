#pragma once

// The files a user chooses to write: the PDF, CSV and sensor-dump exports.
// Each is written whole or not at all: every write, the flush to the disk and
// the close are checked before the file replaces the earlier one, so a full
// disk leaves the earlier file as it was and no temporary behind. A link at
// the chosen name is followed to the file it names, which is replaced the
// same way; an existing file keeps its permissions (base::writeChosenFile),
// except where another user could have planted the link or the file: in a
// shared folder such as /tmp only the user's own entries are followed or
// replaced, and a refused write is a failed one.
//
// A failed write is told to the user and to the session log (failureNotice);
// a cancelled save panel is no failure and tells nothing.

#include <QByteArray>
#include <QString>

#include <optional>

#include "Base/Error.h"

namespace ChosenFile {

// Nothing when the bytes stand whole at the chosen path, else why not.
std::optional<base::Error> write(const QString& path, const QByteArray& bytes);

// What a save through a save panel came to: cancelled (neither set),
// written at `path`, or failed at `path` for `failure`.
struct SaveOutcome {
    std::optional<QString> path;
    std::optional<base::Error> failure;
};

// What the user and the session log are told when `document` (as the user
// calls it: "PDF", "CSV file") could not be written at `path`.
struct FailureNotice {
    QString title;    // "The PDF could not be saved."
    QString detail;   // "<name> in <folder>:", then the reason
    QString logLine;  // the session log's line
};
FailureNotice failureNotice(const QString& document, const QString& path, const base::Error& failure);

}  // namespace ChosenFile
