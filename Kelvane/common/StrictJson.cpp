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
    value.reset();
    const QJsonValue member = object.value(key);
    if (member.isUndefined() || member.isNull()) {
        return true;
    }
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
    for (const QJsonValue& element : array) {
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
        const double number = member.isDouble() ? member.toDouble() : std::numeric_limits<double>::quiet_NaN();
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

}  // namespace strictjson
