/*
 * Looks up a resource in the bundle and reads it whole, giving an empty array for an empty file.
 */
#include "common/BundleResource.h"

#include <QFile>

#include "Platform/Bundle.h"

std::optional<QByteArray> readBundleResource(const platform::Bundle& bundle, std::string_view name,
                                             std::string_view extension)
{
    const auto path = bundle.resource(name, extension);
    if (!path) {
        return std::nullopt;
    }
    QFile file(QString::fromStdString(path->string()));
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    QByteArray bytes = file.readAll();
    // readAll() returns whatever it got before an error, so only this check rejects a truncated
    // read.
    if (file.error() != QFileDevice::NoError) {
        return std::nullopt;
    }
    return bytes;
}
