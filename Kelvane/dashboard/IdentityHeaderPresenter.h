#pragma once

// The identity header: the Mac's name, model, chip and system version, and
// the five capacity cells below them. Everything comes from the system
// profile (read once), the Mac model catalogue and the size of the start-up
// volume, none of which changes while the application runs, so the window
// computes it once and keeps it. The texts themselves are IdentityTexts'
// (common/IdentityTexts.h).

#include <QString>

#include <array>
#include <cstdint>
#include <optional>

#include "model/SystemProfile.h"
#include "common/MacModelEntry.h"

struct SystemInfoCell {
    QString icon;   // "icon_ram", ...
    QString label;  // "RAM", ... (the widget adds ":")
    QString value;  // "16 GB", "10-core", "—"

    friend bool operator==(const SystemInfoCell&, const SystemInfoCell&) = default;
};

struct IdentityHeader {
    QString macName;                      // the catalogue's name, else the host name
    QString modelText;                    // "(" + model + ")"
    std::optional<QString> macImageName;  // "mac_" + base name of the catalogue image
    QString chipName;                     // the chip without "Apple "
    QString chipImageName;                // "chip_m2_pro"
    QString systemVersion;                // the system version without "Version "
    std::array<SystemInfoCell, 5> cells;

    friend bool operator==(const IdentityHeader&, const IdentityHeader&) = default;
};

struct IdentityHeaderPresenter {
    static IdentityHeader present(const SystemProfile& profile, const std::optional<MacModelEntry>& entry,
                                  std::optional<std::int64_t> diskBytes);

    // The total size of the volume at "/", or nothing.
    static std::optional<std::int64_t> rootVolumeBytes();
};

// The power indicator of the window's toolbar.
struct PowerIndicator {
    QString icon;  // "icon_battery", "icon_battery_charging" or "icon_plug"
    int iconSize;  // 16 for the battery, 14 for the plug
    QString text;  // "87%" or "AC Power"

    friend bool operator==(const PowerIndicator&, const PowerIndicator&) = default;

    // From the newest sample's battery percentage and charging flag.
    static PowerIndicator present(std::optional<double> batteryPercent, std::optional<bool> isCharging);
};
