/*
 * Turns raw model, chip, version and disk values into display texts and image names.
 */
#include "common/IdentityTexts.h"

#include <QFileInfo>

#include "common/NumberFormat.h"
#include "common/UnitFormat.h"

namespace IdentityTexts {

QString chipName(const QString& chip)
{
    return QString(chip).remove(QStringLiteral("Apple "));
}

QString chipImageName(const QString& chip)
{
    // "Apple M1 Pro" becomes "chip_m1_pro".
    return QStringLiteral("chip_") + chipName(chip).toLower().replace(QLatin1Char(' '), QLatin1Char('_'));
}

QString systemVersion(const QString& operatingSystem)
{
    return QString(operatingSystem).remove(QStringLiteral("Version "));
}

std::optional<QString> macImageName(const std::optional<MacModelEntry>& entry)
{
    if (!entry || !entry->image || entry->image->isEmpty()) {
        return std::nullopt;
    }
    // Drops the folder and only the last suffix: "a.b.png" gives "a.b", while ".png" gives an
    // empty name.
    const QString base = QFileInfo(*entry->image).completeBaseName();
    if (base.isEmpty()) {
        return std::nullopt;
    }
    return QStringLiteral("mac_") + base;
}

QString diskSizeText(std::optional<std::int64_t> bytes)
{
    if (!bytes || *bytes < 0) {
        return UnitFormat::missing();
    }
    // Counts in units of 2^30 bytes and rounds down: 500,000,000,000 bytes give 465.
    return NumberFormat::integer(*bytes / (std::int64_t(1) << 30)) + QStringLiteral(" GB");
}

}  // namespace IdentityTexts
