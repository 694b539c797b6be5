#pragma once

// How the dashboard and the menu-bar panel write one reading: locale-free
// fixed decimals with a unit, and the em dash for a reading that is missing.
// A reading that is not a finite number (a broken sensor, a division by a
// zero interval) counts as missing, so no window ever shows "nan" or "inf".

#include <QString>
#include <QStringView>

#include <optional>

#include "model/MetricTable.h"

namespace ReadingText {

// "—" (U+2014): a missing reading on the dashboard and in the menu-bar panel.
QString missing();

// The reading when it is present and finite; nothing otherwise.
std::optional<double> finite(std::optional<double> value);

// The value with the given decimals and suffix ("4.3 W"), or "—".
QString orMissing(std::optional<double> value, int decimals, QStringView suffix);

// What follows a figure of the metric: its unit from the metric table after
// a space ("4.3 W"), a percent sign straight after the figure ("12.5%").
// The plain one has the unit in 7-bit text (" C" for degrees Celsius).
QString unitSuffix(Metric metric);
QString plainUnitSuffix(Metric metric);

// The metric's figure with its compact decimals and unit ("4.3 W",
// "2.35 GHz", "12.5%"), or "—" when missing.
QString reading(Metric metric, std::optional<double> value);
// GB with one decimal ("%.1f GB"), or "—" when missing.
QString gigabytes(std::optional<double> value);

}  // namespace ReadingText
