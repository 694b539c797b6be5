#pragma once

// The files a user chooses to write: the PDF, CSV and sensor-dump exports.
// Each is written whole or not at all: every write, the flush to the disk and
// the close are checked before the file replaces the earlier one, so a full
// disk leaves the earlier file as it was and no temporary behind. A link at
// the chosen name is followed to the file it names, which is replaced the
// same way; an existing file keeps its permissions (base::writeChosenFile).

#include <QByteArray>
#include <QString>

#include <optional>

#include "Base/Error.h"

namespace ChosenFile {

// Nothing when the bytes stand whole at the chosen path, else why not.
std::optional<base::Error> write(const QString& path, const QByteArray& bytes);

}  // namespace ChosenFile
