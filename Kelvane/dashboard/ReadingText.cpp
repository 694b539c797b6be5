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

namespace {

QString suffix(const QString& unit)
{
    return unit == QLatin1String("%") ? unit : QLatin1Char(' ') + unit;
}

}  // namespace

QString unitSuffix(Metric metric)
{
    return suffix(metricInfo(metric).unitText());
}

QString plainUnitSuffix(Metric metric)
{
    return suffix(metricInfo(metric).plainUnitText());
}

QString reading(Metric metric, std::optional<double> value)
{
    return orMissing(value, metricInfo(metric).compactDecimals, unitSuffix(metric));
}

QString gigabytes(std::optional<double> value)
{
    return UnitFormat::reading(finite(value), 1, u"GB");
}

}  // namespace ReadingText
