#pragma once

// The JSON value forms of a stored test, shared by the test and sample
// conversions. Internal to the history library.
//
// Writing refuses numbers that are not finite; reading fails on a missing or
// null required member, on a member of the wrong form and on an integer member
// that is not a whole number in the range of a signed 64-bit integer. Both
// keep a flag instead of stopping at the first fault, so that a conversion
// reads straight through and the caller checks once.

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QLatin1String>
#include <QString>

#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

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

class Writer {
public:
    bool ok() const { return ok_; }

    void number(QJsonObject& object, QLatin1String key, double value);
    void optionalNumber(QJsonObject& object, QLatin1String key, const std::optional<double>& value);
    void integer(QJsonObject& object, QLatin1String key, std::int64_t value);
    void optionalInteger(QJsonObject& object, QLatin1String key, const std::optional<std::int64_t>& value);
    void date(QJsonObject& object, QLatin1String key, const QDateTime& value);
    QJsonArray numbers(const std::vector<double>& values);

private:
    bool ok_ = true;
};

class Reader {
public:
    bool ok() const { return ok_; }
    void fail() { ok_ = false; }

    double number(const QJsonObject& object, QLatin1String key);
    std::optional<double> optionalNumber(const QJsonObject& object, QLatin1String key);
    std::int64_t integer(const QJsonObject& object, QLatin1String key);
    std::optional<std::int64_t> optionalInteger(const QJsonObject& object, QLatin1String key);
    QString string(const QJsonObject& object, QLatin1String key);
    std::optional<QString> optionalString(const QJsonObject& object, QLatin1String key);
    std::optional<bool> optionalBoolean(const QJsonObject& object, QLatin1String key);
    QDateTime date(const QJsonObject& object, QLatin1String key);
    std::vector<double> numbers(const QJsonObject& object, QLatin1String key);
    QJsonArray array(const QJsonObject& object, QLatin1String key);

private:
    // The member's value, or nothing when it is missing or null.
    static std::optional<QJsonValue> present(const QJsonObject& object, QLatin1String key);
    std::optional<double> numberValue(const QJsonValue& value);
    std::optional<std::int64_t> integerValue(const QJsonValue& value);

    bool ok_ = true;
};

}  // namespace StoredJson
