#include "common/UnitFormat.h"

#include <cmath>

#include "common/NumberFormat.h"

namespace UnitFormat {

QString missing()
{
    return QStringLiteral("\u2014");
}

QString number(double value, int decimals)
{
    return std::isfinite(value) ? NumberFormat::fixed(value, decimals) : missing();
}

QString number(std::optional<double> value, int decimals)
{
    return value ? number(*value, decimals) : missing();
}

QString reading(double value, int decimals, QStringView unit)
{
    if (!std::isfinite(value)) {
        return missing();
    }
    QString text = NumberFormat::fixed(value, decimals);
    if (!unit.isEmpty()) {
        text += QLatin1Char(' ');
        text += unit;
    }
    return text;
}

QString reading(std::optional<double> value, int decimals, QStringView unit)
{
    return value ? reading(*value, decimals, unit) : missing();
}

}  // namespace UnitFormat
