#pragma once

// Readings as the user reads them, with their unit: the one formatter of the
// dashboard's cards and charts, the report's legends, the CSV and tooltips.
// Locale-free (NumberFormat underneath). A missing or non-finite reading is
// the em dash "—".

#include <QString>
#include <QStringView>

#include <optional>

namespace UnitFormat {

// The text of a missing reading: "—" (U+2014).
QString missing();

// The value with `decimals` decimals, as printf's "%.Nf" writes it: 71.26
// with 1 -> "71.3". "—" when the value is not finite.
QString number(double value, int decimals);
QString number(std::optional<double> value, int decimals);

// The value, a space and the unit: "12.3 W", "71 °C", "98 %", "2.35 GHz".
// "—" alone when the value is absent or not finite; an empty unit gives
// the number alone.
QString reading(double value, int decimals, QStringView unit);
QString reading(std::optional<double> value, int decimals, QStringView unit);

}  // namespace UnitFormat
