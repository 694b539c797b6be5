#include "StoredJson.h"

#include <QCborValue>
#include <QTimeZone>

#include <cmath>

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
    return QDateTime::fromMSecsSinceEpoch(msecs + referenceDateMSecsSince1970, QTimeZone::utc());
}

void Writer::number(QJsonObject& object, QLatin1String key, double value)
{
    if (!std::isfinite(value)) {
        ok_ = false;
        return;
    }
    object.insert(key, value);
}

void Writer::optionalNumber(QJsonObject& object, QLatin1String key, const std::optional<double>& value)
{
    if (value) {
        number(object, key, *value);
    }
}

void Writer::integer(QJsonObject& object, QLatin1String key, std::int64_t value)
{
    object.insert(key, static_cast<qint64>(value));
}

void Writer::optionalInteger(QJsonObject& object, QLatin1String key, const std::optional<std::int64_t>& value)
{
    if (value) {
        integer(object, key, *value);
    }
}

void Writer::date(QJsonObject& object, QLatin1String key, const QDateTime& value)
{
    number(object, key, secondsSinceReferenceDate(value));
}

QJsonArray Writer::numbers(const std::vector<double>& values)
{
    QJsonArray array;
    for (double value : values) {
        if (!std::isfinite(value)) {
            ok_ = false;
            return {};
        }
        array.append(value);
    }
    return array;
}

std::optional<QJsonValue> Reader::present(const QJsonObject& object, QLatin1String key)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull()) {
        return std::nullopt;
    }
    return value;
}

std::optional<double> Reader::numberValue(const QJsonValue& value)
{
    // The JSON reader refuses NaN and numbers too large for a double, so every
    // number it gives is finite.
    if (!value.isDouble()) {
        ok_ = false;
        return std::nullopt;
    }
    return value.toDouble();
}

std::optional<std::int64_t> Reader::integerValue(const QJsonValue& value)
{
    // The JSON reader keeps a whole number in the 64-bit range as an integer;
    // what it kept as a double is a fraction or lies beyond that range.
    const QCborValue number = QCborValue::fromJsonValue(value);
    if (number.isInteger()) {
        return number.toInteger();
    }
    constexpr double pastHighest = 9223372036854775808.0;
    const double candidate = number.toDouble();
    if (!number.isDouble() || candidate != std::trunc(candidate) || !(std::fabs(candidate) < pastHighest)) {
        ok_ = false;
        return std::nullopt;
    }
    return static_cast<std::int64_t>(candidate);
}

double Reader::number(const QJsonObject& object, QLatin1String key)
{
    const auto value = present(object, key);
    if (!value) {
        ok_ = false;
        return 0;
    }
    return numberValue(*value).value_or(0);
}

std::optional<double> Reader::optionalNumber(const QJsonObject& object, QLatin1String key)
{
    const auto value = present(object, key);
    return value ? numberValue(*value) : std::nullopt;
}

std::int64_t Reader::integer(const QJsonObject& object, QLatin1String key)
{
    const auto value = present(object, key);
    if (!value) {
        ok_ = false;
        return 0;
    }
    return integerValue(*value).value_or(0);
}

std::optional<std::int64_t> Reader::optionalInteger(const QJsonObject& object, QLatin1String key)
{
    const auto value = present(object, key);
    return value ? integerValue(*value) : std::nullopt;
}

QString Reader::string(const QJsonObject& object, QLatin1String key)
{
    const auto value = optionalString(object, key);
    if (!value) {
        ok_ = false;
        return {};
    }
    return *value;
}

std::optional<QString> Reader::optionalString(const QJsonObject& object, QLatin1String key)
{
    const auto value = present(object, key);
    if (!value) {
        return std::nullopt;
    }
    if (!value->isString()) {
        ok_ = false;
        return std::nullopt;
    }
    return value->toString();
}

std::optional<bool> Reader::optionalBoolean(const QJsonObject& object, QLatin1String key)
{
    const auto value = present(object, key);
    if (!value) {
        return std::nullopt;
    }
    if (!value->isBool()) {
        ok_ = false;
        return std::nullopt;
    }
    return value->toBool();
}

QDateTime Reader::date(const QJsonObject& object, QLatin1String key)
{
    const double seconds = number(object, key);
    if (!ok_) {
        return {};
    }
    const auto date = dateFromSecondsSinceReferenceDate(seconds);
    if (!date) {
        ok_ = false;
        return {};
    }
    return *date;
}

QJsonArray Reader::array(const QJsonObject& object, QLatin1String key)
{
    const auto value = present(object, key);
    if (!value || !value->isArray()) {
        ok_ = false;
        return {};
    }
    return value->toArray();
}

std::vector<double> Reader::numbers(const QJsonObject& object, QLatin1String key)
{
    const QJsonArray values = array(object, key);
    std::vector<double> result;
    result.reserve(static_cast<std::size_t>(values.size()));
    for (const QJsonValue& value : values) {
        const auto number = numberValue(value);
        if (!number) {
            return {};
        }
        result.push_back(*number);
    }
    return result;
}

}  // namespace StoredJson
