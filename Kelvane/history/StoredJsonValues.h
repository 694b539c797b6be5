#pragma once

// The value rules of the stored form, shared by the records and their JSON
// coding: dates as seconds since 2001, and readings that are not finite.

#include <QDateTime>

#include <cmath>
#include <optional>

namespace StoredJson {

// Dates are seconds since 2001-01-01 00:00:00 UTC, which is this many
// milliseconds after 1970-01-01 00:00:00 UTC.
inline constexpr qint64 referenceDateMSecsSince1970 = 978307200000;

// The stored form of a date; an invalid date counts as the reference date.
double secondsSinceReferenceDate(const QDateTime& date);
// The date of a stored number (UTC), or nothing when it is out of range.
std::optional<QDateTime> dateFromSecondsSinceReferenceDate(double seconds);

// A reading as stored: a value that is not finite counts as absent (optional
// readings) or as 0 (required ones), so that a test is always encodable.
inline std::optional<double> finiteOrAbsent(std::optional<double> value)
{
    return value && std::isfinite(*value) ? value : std::nullopt;
}
inline double finiteOrZero(double value)
{
    return std::isfinite(value) ? value : 0;
}

}  // namespace StoredJson
