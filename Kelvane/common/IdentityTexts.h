#pragma once

// The texts that name the machine, as the identity header and the raw
// telemetry write them: the chip without "Apple ", the system version
// without "Version ", the names of the Mac's and the chip's pictures and the
// size of the start-up volume.

#include <QString>

#include <cstdint>
#include <optional>

#include "common/MacModelEntry.h"

namespace IdentityTexts {

// "Apple M2 Pro" -> "M2 Pro".
QString chipName(const QString& chip);
// "Apple M2 Pro" -> "chip_m2_pro".
QString chipImageName(const QString& chip);
// "Version 15.1 (Build 24B83)" -> "15.1 (Build 24B83)".
QString systemVersion(const QString& operatingSystem);
// "mac_" + the last path component of the entry's image without its
// extension; nothing without an entry or with an empty image.
std::optional<QString> macImageName(const std::optional<MacModelEntry>& entry);
// Whole GiB, truncated, + " GB"; "—" when the size is unknown or negative.
QString diskSizeText(std::optional<std::int64_t> bytes);

}  // namespace IdentityTexts
