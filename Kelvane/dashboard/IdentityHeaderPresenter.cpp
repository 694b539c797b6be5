#include "dashboard/IdentityHeaderPresenter.h"

#include <QFileInfo>
#include <QStorageInfo>

#include "common/NumberFormat.h"
#include "common/UnitFormat.h"

namespace {

QString coreCount(std::optional<int> count)
{
    return count ? NumberFormat::integer(*count) + QStringLiteral("-core") : UnitFormat::missing();
}

}  // namespace

IdentityHeader IdentityHeaderPresenter::present(const SystemProfile& profile, const std::optional<MacModelEntry>& entry,
                                                std::optional<std::int64_t> diskBytes)
{
    return IdentityHeader{
        .macName = entry ? entry->name : profile.hostName,
        .modelText = QStringLiteral("(") + profile.model + QStringLiteral(")"),
        .macImageName = macImageName(entry),
        .chipName = chipName(profile.chip),
        .chipImageName = chipImageName(profile.chip),
        .systemVersion = systemVersion(profile.operatingSystem),
        .cells = {{
            {QStringLiteral("icon_ram"), QStringLiteral("RAM"), UnitFormat::reading(profile.totalMemoryGB, 0, u"GB")},
            {QStringLiteral("icon_cpu"), QStringLiteral("CPU"), coreCount(profile.cpuCoreCount)},
            {QStringLiteral("icon_gpu"), QStringLiteral("GPU"), coreCount(profile.gpuCoreCount)},
            {QStringLiteral("icon_ne"), QStringLiteral("NE"), coreCount(profile.neCoreCount)},
            {QStringLiteral("icon_ssd"), QStringLiteral("Disk"), diskSizeText(diskBytes)},
        }},
    };
}

std::optional<QString> IdentityHeaderPresenter::macImageName(const std::optional<MacModelEntry>& entry)
{
    if (!entry || !entry->image || entry->image->isEmpty()) {
        return std::nullopt;
    }
    const QString base = QFileInfo(*entry->image).completeBaseName();
    if (base.isEmpty()) {
        return std::nullopt;
    }
    return QStringLiteral("mac_") + base;
}

QString IdentityHeaderPresenter::chipName(const QString& chip)
{
    return QString(chip).remove(QStringLiteral("Apple "));
}

QString IdentityHeaderPresenter::chipImageName(const QString& chip)
{
    return QStringLiteral("chip_") + chipName(chip).toLower().replace(QLatin1Char(' '), QLatin1Char('_'));
}

QString IdentityHeaderPresenter::systemVersion(const QString& operatingSystem)
{
    return QString(operatingSystem).remove(QStringLiteral("Version "));
}

QString IdentityHeaderPresenter::diskSizeText(std::optional<std::int64_t> bytes)
{
    if (!bytes || *bytes < 0) {
        return UnitFormat::missing();
    }
    return NumberFormat::integer(*bytes / (std::int64_t(1) << 30)) + QStringLiteral(" GB");
}

std::optional<std::int64_t> IdentityHeaderPresenter::rootVolumeBytes()
{
    const QStorageInfo volume(QStringLiteral("/"));
    if (!volume.isValid() || volume.bytesTotal() < 0) {
        return std::nullopt;
    }
    return volume.bytesTotal();
}

PowerIndicator PowerIndicator::present(std::optional<double> batteryPercent, std::optional<bool> isCharging)
{
    if (const auto percent = UnitFormat::finite(batteryPercent)) {
        return PowerIndicator{.icon = isCharging.value_or(false) ? QStringLiteral("icon_battery_charging")
                                                                 : QStringLiteral("icon_battery"),
                              .iconSize = 16,
                              .text = NumberFormat::fixed(*percent, 0) + QStringLiteral("%")};
    }
    return PowerIndicator{.icon = QStringLiteral("icon_plug"), .iconSize = 14, .text = QStringLiteral("AC Power")};
}
