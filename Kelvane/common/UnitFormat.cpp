/*
 * Turns readings into display text, with a dash standing in for whatever is absent or not finite.
 * The optional overloads only settle absence and hand on to the plain double ones, which test for
 * finiteness before NumberFormat sees the value.
 */
#include "common/UnitFormat.h"

#include <cmath>

#include "common/NumberFormat.h"

namespace UnitFormat {

QString missing()
{
    return QStringLiteral("\u2014");
}

std::optional<double> finite(std::optional<double> value)
{
    return value && std::isfinite(*value) ? value : std::nullopt;
}

QString number(double value, int decimals)
{
    return std::isfinite(value) ? NumberFormat::fixed(value, decimals) : missing();
}

QString number(std::optional<double> value, int decimals)
{
    return value ? number(*value, decimals) : missing();
}

QString suffix(QStringView unit, PercentSign percent)
{
    // Attaching affects "%" alone: "W" still becomes " W" when `percent` is attached.
    if (unit.isEmpty() || (percent == PercentSign::attached && unit == u"%")) {
        return unit.toString();
    }
    QString text(1, QLatin1Char(' '));
    text.append(unit);
    return text;
}

QString reading(double value, int decimals, QStringView unit, PercentSign percent)
{
    // Tested here as well as in number(), so that the dash comes without a unit after it.
    if (!std::isfinite(value)) {
        return missing();
    }
    QString text = NumberFormat::fixed(value, decimals);
    text.append(suffix(unit, percent));
    return text;
}

QString reading(std::optional<double> value, int decimals, QStringView unit, PercentSign percent)
{
    return value ? reading(*value, decimals, unit, percent) : missing();
}

}  // namespace UnitFormat
