#include "dashboard/ReadingText.h"

#include <cmath>

#include "common/NumberFormat.h"

namespace ReadingText {

QString missing()
{
    return QString(QChar(0x2014));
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
    QString text = NumberFormat::fixed(*reading, decimals);
    text.append(suffix);
    return text;
}

QString watts(std::optional<double> value)
{
    return orMissing(value, 1, u" W");
}

QString gigahertz(std::optional<double> value)
{
    return orMissing(value, 2, u" GHz");
}

QString gigabytes(std::optional<double> value)
{
    return orMissing(value, 1, u" GB");
}

QString percent(std::optional<double> value)
{
    return orMissing(value, 1, u"%");
}

}  // namespace ReadingText
