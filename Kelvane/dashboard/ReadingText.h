#pragma once

// How the dashboard and the menu-bar panel write one reading: locale-free
// fixed decimals with a unit, and the em dash for a reading that is missing.
// A reading that is not a finite number (a broken sensor, a division by a
// zero interval) counts as missing, so no window ever shows "nan" or "inf".

#include <QString>
#include <QStringView>

#include <optional>

namespace ReadingText {

// "—" (U+2014): a missing reading on the dashboard and in the menu-bar panel.
QString missing();

// The reading when it is present and finite; nothing otherwise.
std::optional<double> finite(std::optional<double> value);

// The value with the given decimals and suffix ("4.3 W"), or "—".
QString orMissing(std::optional<double> value, int decimals, QStringView suffix);

// Watts with one decimal ("%.1f W"), GHz with two ("%.2f GHz"), GB with one
// ("%.1f GB"), percent with one ("%.1f%%"); each "—" when missing.
QString watts(std::optional<double> value);
QString gigahertz(std::optional<double> value);
QString gigabytes(std::optional<double> value);
QString percent(std::optional<double> value);

}  // namespace ReadingText
