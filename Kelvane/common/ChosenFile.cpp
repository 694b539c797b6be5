/*
 * Writes an export through base::writeChosenFile and words its failure for the user and the log.
 */
#include "common/ChosenFile.h"

#include <QFile>
#include <QFileInfo>

#include <string_view>

#include "Base/AtomicFile.h"

namespace ChosenFile {

std::optional<base::Error> write(const QString& path, const QByteArray& bytes)
{
    return base::writeChosenFile(QFile::encodeName(path).toStdString(),
                                 std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
}

FailureNotice failureNotice(const QString& document, const QString& path, const base::Error& failure)
{
    const QString reason = QString::fromStdString(failure.message);
    // The several-argument arg() fills all places in one pass, so a file named "50%1.pdf" keeps
    // its "%1" instead of having the next value put there.
    return FailureNotice{
        .title = QStringLiteral("The %1 could not be saved.").arg(document),
        .detail = QStringLiteral("%1 in %2:\n%3").arg(QFileInfo(path).fileName(), QFileInfo(path).path(), reason),
        .logLine = QStringLiteral("Export: the %1 could not be saved at %2: %3").arg(document, path, reason),
    };
}

}  // namespace ChosenFile
