/*
 * Gathers the texts and image names of the identity header and chooses the toolbar's power
 * indicator. present() combines the system profile, the catalogue entry and the disk size into one
 * value; rootVolumeBytes() supplies such a size and is called separately, so present() itself
 * never touches the disk.
 */
#include "dashboard/IdentityHeaderPresenter.h"

#include <QStorageInfo>

#include "common/IdentityTexts.h"
#include "common/NumberFormat.h"
#include "common/UnitFormat.h"

namespace {

QString coreCount(std::optional<int> count)
{
    // A count of 10 reads "10-core"; an unknown count shows the missing mark, not a zero.
    return count ? NumberFormat::integer(*count) + QStringLiteral("-core") : UnitFormat::missing();
}

}  // namespace

IdentityHeader IdentityHeaderPresenter::present(const SystemProfile& profile, const std::optional<MacModelEntry>& entry,
                                                std::optional<std::int64_t> diskBytes)
{
    // The order of the cells here is the order in which IdentityHeaderView lays them out from left
    // to right.
    return IdentityHeader{
        .macName = entry ? entry->name : profile.hostName,
        .modelText = QStringLiteral("(") + profile.model + QStringLiteral(")"),
        .macImageName = IdentityTexts::macImageName(entry),
        .chipName = IdentityTexts::chipName(profile.chip),
        .chipImageName = IdentityTexts::chipImageName(profile.chip),
        .systemVersion = IdentityTexts::systemVersion(profile.operatingSystem),
        .cells = {{
            {QStringLiteral("icon_ram"), QStringLiteral("RAM"), UnitFormat::reading(profile.totalMemoryGB, 0, u"GB")},
            {QStringLiteral("icon_cpu"), QStringLiteral("CPU"), coreCount(profile.cpuCoreCount)},
            {QStringLiteral("icon_gpu"), QStringLiteral("GPU"), coreCount(profile.gpuCoreCount)},
            {QStringLiteral("icon_ne"), QStringLiteral("NE"), coreCount(profile.neCoreCount)},
            {QStringLiteral("icon_ssd"), QStringLiteral("Disk"), IdentityTexts::diskSizeText(diskBytes)},
        }},
    };
}

std::optional<std::int64_t> IdentityHeaderPresenter::rootVolumeBytes()
{
    const QStorageInfo volume(QStringLiteral("/"));
    // A negative total means that the size could not be determined, so it is reported as nothing.
    // A total of 0 passes through.
    if (!volume.isValid() || volume.bytesTotal() < 0) {
        return std::nullopt;
    }
    return volume.bytesTotal();
}

PowerIndicator PowerIndicator::present(std::optional<double> batteryPercent, std::optional<bool> isCharging)
{
    // A finite percentage alone decides for the battery, and an unknown charging flag counts as
    // not charging: 87 with no flag gives the plain battery and "87%".
    if (const auto percent = UnitFormat::finite(batteryPercent)) {
        return PowerIndicator{.icon = isCharging.value_or(false) ? QStringLiteral("icon_battery_charging")
                                                                 : QStringLiteral("icon_battery"),
                              .iconSize = 16,
                              .text = NumberFormat::fixed(*percent, 0) + QStringLiteral("%")};
    }
    // Without a finite percentage the plug shows, whatever the charging flag says.
    return PowerIndicator{.icon = QStringLiteral("icon_plug"), .iconSize = 14, .text = QStringLiteral("AC Power")};
}
