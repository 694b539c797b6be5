#pragma once

// Readings as the user reads them, with their unit: the one formatter of the
// dashboard's cards and charts, the menu-bar panel, the raw telemetry, the
// report's legends, the CSV and tooltips. Locale-free (NumberFormat
// underneath). A missing or non-finite reading is the em dash "—".

#include <QString>
#include <QStringView>

#include <optional>

namespace UnitFormat {

// Where a percent sign stands. Spaced, as every other unit: "98 %" (the
// report's legends and tooltips). Attached, straight after the figure:
// "12.5%" (the dashboard's cards, the menu-bar panel, the raw telemetry).
enum class PercentSign { spaced, attached };

// The text of a missing reading: "—" (U+2014).
QString missing();

// The reading when it is present and finite; nothing otherwise, so a broken
// sensor or a division by a zero interval never shows as "nan" or "inf".
std::optional<double> finite(std::optional<double> value);

// The value with `decimals` decimals, as printf's "%.Nf" writes it: 71.26
// with 1 -> "71.3". "—" when the value is not finite.
QString number(double value, int decimals);
QString number(std::optional<double> value, int decimals);

// What follows a figure of the unit: a space and the unit (" W", " °C",
// " %"), the percent sign alone when it is attached ("%"), nothing for an
// empty unit.
QString suffix(QStringView unit, PercentSign percent = PercentSign::spaced);

// The value and its unit's suffix: "12.3 W", "71 °C", "98 %" ("98%"
// attached), "2.35 GHz". "—" alone when the value is absent or not finite;
// an empty unit gives the number alone.
QString reading(double value, int decimals, QStringView unit, PercentSign percent = PercentSign::spaced);
QString reading(std::optional<double> value, int decimals, QStringView unit, PercentSign percent = PercentSign::spaced);

}  // namespace UnitFormat
