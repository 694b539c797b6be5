/*
 * Builds the version text shown to users, from given values or from a bundle's property list.
 */
#include "updates/VersionLabel.h"

#include "Platform/Bundle.h"
#include "updates/StatusDocument.h"

QString versionLabel(const QString& version, std::int64_t build)
{
    // The dot is part of the match: "1.127" with build 27 becomes "1.127 (27)".
    const QString number = QString::number(build);
    if (version.endsWith(u'.' + number)) {
        return version;
    }
    return version + QStringLiteral(" (") + number + u')';
}

QString currentVersionLabel(const platform::Bundle* bundle)
{
    std::optional<std::string> version;
    std::optional<std::string> build;
    if (bundle) {
        version = bundle->infoString("CFBundleShortVersionString");
        build = bundle->infoString("CFBundleVersion");
    }
    // With no bundle the label is "0 (0)"; version "1.0" without a readable build stays "1.0".
    return versionLabel(version ? QString::fromStdString(*version) : QStringLiteral("0"),
                        build ? parseDecimalInteger(QString::fromStdString(*build)).value_or(0) : 0);
}
