#include "history/StoredJsonValues.h"

namespace StoredJson {

double secondsSinceReferenceDate(const QDateTime& date)
{
    if (!date.isValid()) {
        return 0;
    }
    // Whole milliseconds first, so the division rounds once and a read-back
    // recovers the same millisecond.
    return static_cast<double>(date.toMSecsSinceEpoch() - referenceDateMSecsSince1970) / 1000.0;
}

std::optional<QDateTime> dateFromSecondsSinceReferenceDate(double seconds)
{
    // About ±285,000 years around 2001: far outside any test, well inside
    // what a date and a 64-bit count of milliseconds hold.
    constexpr double limit = 9.0e15;
    if (!std::isfinite(seconds) || std::fabs(seconds) > limit) {
        return std::nullopt;
    }
    const auto msecs = static_cast<qint64>(std::llround(seconds * 1000.0));
    // The UTC time spec, not a UTC time zone: a date of that spec is a plain
    // count of milliseconds, made and copied without the time-zone machinery
    // (a stored test holds thousands of dates).
    return QDateTime::fromMSecsSinceEpoch(msecs + referenceDateMSecsSince1970, Qt::UTC);
}

}  // namespace StoredJson
