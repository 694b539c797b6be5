#include "updates/StatusDocument.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>
#include <QRegularExpression>
#include <QTimeZone>

#include <cmath>

namespace {

// Doubles hold every whole number up to 2^53 exactly; beyond that a JSON
// number may already have been rounded, so it is not taken as an integer.
constexpr double largestExactInteger = 9007199254740992.0;

// A missing key and a JSON null both mean absent (optional keys only).
bool isAbsent(const QJsonObject& object, const char* key)
{
    const QJsonValue value = object.value(QLatin1String(key));
    return value.isUndefined() || value.isNull();
}

}  // namespace

std::optional<std::int64_t> jsonWholeNumber(const QJsonValue& value)
{
    if (!value.isDouble()) {
        return std::nullopt;
    }
    const double number = value.toDouble();
    if (!std::isfinite(number) || std::trunc(number) != number || std::fabs(number) > largestExactInteger) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(number);
}

namespace {

std::optional<StatusEntry> decodeEntry(const QJsonValue& value)
{
    if (!value.isObject()) {
        return std::nullopt;
    }
    const QJsonObject object = value.toObject();
    const QJsonValue version = object.value(QLatin1String("version"));
    const std::optional<std::int64_t> build = jsonWholeNumber(object.value(QLatin1String("build")));
    const QJsonValue critical = object.value(QLatin1String("critical"));
    const QJsonValue notes = object.value(QLatin1String("notes"));
    if (!version.isString() || !build || !critical.isBool() || !notes.isString()) {
        return std::nullopt;
    }
    StatusEntry entry{
        .version = version.toString(),
        .build = *build,
        .critical = critical.toBool(),
        .notes = notes.toString(),
    };
    if (!isAbsent(object, "date")) {
        const QJsonValue date = object.value(QLatin1String("date"));
        if (!date.isString()) {
            return std::nullopt;
        }
        entry.date = date.toString();
    }
    return entry;
}

}  // namespace

std::optional<StatusDocument> StatusDocument::decode(const QByteArray& json)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        return std::nullopt;
    }
    const QJsonObject object = document.object();
    StatusDocument status;

    if (!isAbsent(object, "latest")) {
        status.latest = decodeEntry(object.value(QLatin1String("latest")));
        if (!status.latest) {
            return std::nullopt;
        }
    }
    if (!isAbsent(object, "minimumBuild")) {
        status.minimumBuild = jsonWholeNumber(object.value(QLatin1String("minimumBuild")));
        if (!status.minimumBuild) {
            return std::nullopt;
        }
    }
    if (!isAbsent(object, "download")) {
        const QJsonValue download = object.value(QLatin1String("download"));
        if (!download.isString()) {
            return std::nullopt;
        }
        status.download = download.toString();
    }
    const QJsonValue releases = object.value(QLatin1String("releases"));
    if (!releases.isArray()) {
        return std::nullopt;
    }
    for (const QJsonValue& element : releases.toArray()) {
        std::optional<StatusEntry> entry = decodeEntry(element);
        if (!entry) {
            return std::nullopt;
        }
        status.releases.push_back(std::move(*entry));
    }
    return status;
}

std::optional<QDateTime> parseInternetDate(const QString& text)
{
    static const QRegularExpression pattern(QStringLiteral(
        "^([0-9]{4})-([0-9]{2})-([0-9]{2})T([0-9]{2}):([0-9]{2}):([0-9]{2})(?:(Z)|([+-])([0-9]{2}):([0-9]{2}))\\z"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch()) {
        return std::nullopt;
    }
    const auto number = [&](int group) { return match.capturedView(group).toInt(); };
    const QDate date(number(1), number(2), number(3));
    const int hour = number(4);
    const int minute = number(5);
    const int second = number(6);
    if (!date.isValid() || hour > 23 || minute > 59 || second > 59) {
        return std::nullopt;
    }
    int offsetSeconds = 0;
    if (match.capturedView(7).isEmpty()) {
        const int offsetHours = number(9);
        const int offsetMinutes = number(10);
        if (offsetHours > 23 || offsetMinutes > 59) {
            return std::nullopt;
        }
        offsetSeconds = (offsetHours * 3600 + offsetMinutes * 60) * (match.capturedView(8) == u"-" ? -1 : 1);
    }
    const QDateTime local(date, QTime(hour, minute, second), QTimeZone(offsetSeconds));
    if (!local.isValid()) {
        return std::nullopt;
    }
    return local.toUTC();
}

std::optional<std::int64_t> parseDecimalInteger(const QString& text)
{
    static const QRegularExpression pattern(QStringLiteral("^[+-]?[0-9]+\\z"));
    if (!pattern.match(text).hasMatch()) {
        return std::nullopt;
    }
    bool ok = false;
    const qlonglong value = text.toLongLong(&ok, 10);
    if (!ok) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(value);
}
