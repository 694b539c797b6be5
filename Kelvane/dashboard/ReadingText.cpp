#include "dashboard/ReadingText.h"

#include <cmath>

#include "common/UnitFormat.h"

// The dashboard's wording of the one unit formatter: the same numbers and
// dash, with the units written as the cards and the panel print them
// ("%" straight after the figure).
namespace ReadingText {

QString missing()
{
    return UnitFormat::missing();
}

std::optional<double> finite(std::optional<double> value)
{
    if (value && std::isfinite(*value)) {
        return value;
    }
    return std::nullopt;
}

QString orMissing(std::optional<double> value, int decimals, QStringView suffix)
{
    const auto reading = finite(value);
    if (!reading) {
        return missing();
    }
    QString text = UnitFormat::number(*reading, decimals);
    text.append(suffix);
    return text;
}

QString watts(std::optional<double> value)
{
    return UnitFormat::reading(finite(value), 1, u"W");
}

QString gigahertz(std::optional<double> value)
{
    return UnitFormat::reading(finite(value), 2, u"GHz");
}

QString gigabytes(std::optional<double> value)
{
    return UnitFormat::reading(finite(value), 1, u"GB");
}

QString percent(std::optional<double> value)
{
    return orMissing(value, 1, u"%");
}

}  // namespace ReadingText
