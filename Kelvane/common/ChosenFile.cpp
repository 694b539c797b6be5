#include "common/ChosenFile.h"

#include <QFile>

#include <string_view>

#include "Base/AtomicFile.h"

namespace ChosenFile {

std::optional<base::Error> write(const QString& path, const QByteArray& bytes)
{
    return base::writeChosenFile(QFile::encodeName(path).toStdString(),
                                 std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
}

}  // namespace ChosenFile
