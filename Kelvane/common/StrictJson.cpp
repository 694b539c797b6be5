/*
 * Reads members of JSON objects without coercion, so a value of another type is reported and not
 * turned into a default. The required readers give an empty optional on failure, while the
 * optional ones return a bool and deliver through `value`, because they must tell an absent member
 * from a wrong one. Those optional readers share one template, which settles absence and null and
 * leaves the type check to a small conversion function.
 */
#include "common/StrictJson.h"

#include <QJsonArray>
#include <QJsonValue>

#include <cmath>
#include <limits>

namespace strictjson {

namespace {

// An optional member: absent or null clears `value`; otherwise `convert`
// gives the value, or nothing for a member of the wrong type.
template <typename T, typename Convert>
bool readOptional(const QJsonObject& object, const QString& key, std::optional<T>& value, Convert convert)
{
    // Cleared before any check, so that a false return also leaves `value` empty and no earlier
    // reading survives a failed call.
    value.reset();
    const QJsonValue member = object.value(key);
    if (member.isUndefined() || member.isNull()) {
        return true;
    }
    // An empty result here can only mean a member of the wrong type, since absence and null have
    // already returned true.
    value = convert(member);
    return value.has_value();
}

}  // namespace

std::optional<QString> requiredString(const QJsonObject& object, const QString& key)
{
    const QJsonValue value = object.value(key);
    if (!value.isString()) {
        return std::nullopt;
    }
    return value.toString();
}

std::optional<QStringList> requiredStringArray(const QJsonObject& object, const QString& key)
{
    const QJsonValue value = object.value(key);
    if (!value.isArray()) {
        return std::nullopt;
    }
    QStringList texts;
    const QJsonArray array = value.toArray();
    texts.reserve(array.size());
    // One bad element discards the whole list: ["a", 1] gives nothing, whereas [] succeeds with an
    // empty list.
    for (const auto& element : array) {
        if (!element.isString()) {
            return std::nullopt;
        }
        texts.append(element.toString());
    }
    return texts;
}

bool optionalString(const QJsonObject& object, const QString& key, std::optional<QString>& value)
{
    return readOptional(object, key, value, [](const QJsonValue& member) -> std::optional<QString> {
        return member.isString() ? std::optional(member.toString()) : std::nullopt;
    });
}

bool optionalInt(const QJsonObject& object, const QString& key, std::optional<int>& value)
{
    return readOptional(object, key, value, [](const QJsonValue& member) -> std::optional<int> {
        // A member that is not a number becomes NaN, which fails both comparisons below, so the
        // negated range test refuses it too.
        const double number = member.isDouble() ? member.toDouble() : std::numeric_limits<double>::quiet_NaN();
        // The range is tested before the cast because converting a double outside int's range is
        // undefined: 2147483647.0 passes, 2147483648.0 does not.
        if (!(number >= std::numeric_limits<int>::min() && number <= std::numeric_limits<int>::max()) ||
            std::trunc(number) != number) {
            return std::nullopt;
        }
        return static_cast<int>(number);
    });
}

bool optionalBool(const QJsonObject& object, const QString& key, std::optional<bool>& value)
{
    return readOptional(object, key, value, [](const QJsonValue& member) -> std::optional<bool> {
        return member.isBool() ? std::optional(member.toBool()) : std::nullopt;
    });
}

std::optional<std::int64_t> wholeNumber(const QJsonValue& value)
{
    // Doubles hold every whole number up to 2^53 exactly; beyond that the
    // number may already have been rounded when it was read.
    constexpr double largestExact = 9007199254740992.0;
    if (!value.isDouble()) {
        return std::nullopt;
    }
    const double number = value.toDouble();
    // The bound holds for both signs and also keeps the cast below well within 64 bits.
    if (!std::isfinite(number) || std::trunc(number) != number || std::fabs(number) > largestExact) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(number);
}

bool optionalWholeNumber(const QJsonObject& object, const QString& key, std::optional<std::int64_t>& value)
{
    return readOptional(object, key, value, [](const QJsonValue& member) { return wholeNumber(member); });
}

}  // namespace strictjson
