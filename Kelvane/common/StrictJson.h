#pragma once

// Strict readers of JSON object members for the bundle's resource files: a
// member of the wrong type is an error, not a default. Optional members read
// `null` and absence alike as "no value".

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace strictjson {

// A required text; nothing when absent, null or not a string.
std::optional<QString> requiredString(const QJsonObject& object, const QString& key);
// A required array of texts; nothing when absent, null, not an array, or
// when any element is not a string.
std::optional<QStringList> requiredStringArray(const QJsonObject& object, const QString& key);

// Optional members: false when the member is present, not null and not of
// the type; otherwise true, with `value` set or cleared.
bool optionalString(const QJsonObject& object, const QString& key, std::optional<QString>& value);
// A whole number within the range of int; 2020.0 reads as 2020, 2020.5 is an error.
bool optionalInt(const QJsonObject& object, const QString& key, std::optional<int>& value);
bool optionalBool(const QJsonObject& object, const QString& key, std::optional<bool>& value);

// A JSON number that is a whole number held exactly (at most 2^53 in size;
// 30.0 reads as 30, 30.5 and 1e300 are errors); nothing otherwise.
std::optional<std::int64_t> wholeNumber(const QJsonValue& value);
bool optionalWholeNumber(const QJsonObject& object, const QString& key, std::optional<std::int64_t>& value);

}  // namespace strictjson
