/*
 * Turns the bytes of a status document into a StatusDocument, and strings into dates and integers,
 * with an empty optional for whatever does not fit. decode() is all or nothing: one bad entry or
 * field rejects the document, so a caller never gets a partly filled one. Dates stay as text in
 * the entries, and decode() does not call parseInternetDate(), so a malformed date string does not
 * make the document unreadable.
 */
#include "updates/StatusDocument.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>
#include <QRegularExpression>
#include <QTimeZone>

#include "common/StrictJson.h"

namespace {

std::optional<StatusEntry> decodeEntry(const QJsonValue& value)
{
    if (!value.isObject()) {
        return std::nullopt;
    }
    const QJsonObject object = value.toObject();
    const std::optional<QString> version = strictjson::requiredString(object, QStringLiteral("version"));
    const std::optional<std::int64_t> build = strictjson::wholeNumber(object.value(QLatin1String("build")));
    // A missing key gives an undefined value, which fails isBool() below just as a string or
    // number does.
    const QJsonValue critical = object.value(QLatin1String("critical"));
    const std::optional<QString> notes = strictjson::requiredString(object, QStringLiteral("notes"));
    StatusEntry entry;
    if (!version || !build || !critical.isBool() || !notes ||
        !strictjson::optionalString(object, QStringLiteral("date"), entry.date)) {
        return std::nullopt;
    }
    entry.version = *version;
    entry.build = *build;
    entry.critical = critical.toBool();
    entry.notes = *notes;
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

    const QJsonValue latest = object.value(QLatin1String("latest"));
    // Absent and null leave latest empty. Anything else must decode, so a broken entry is not
    // mistaken for no entry.
    if (!latest.isUndefined() && !latest.isNull()) {
        status.latest = decodeEntry(latest);
        if (!status.latest) {
            return std::nullopt;
        }
    }
    if (!strictjson::optionalWholeNumber(object, QStringLiteral("minimumBuild"), status.minimumBuild) ||
        !strictjson::optionalString(object, QStringLiteral("download"), status.download)) {
        return std::nullopt;
    }
    const QJsonValue releases = object.value(QLatin1String("releases"));
    // The key is required, but an empty array is accepted and gives no releases.
    if (!releases.isArray()) {
        return std::nullopt;
    }
    for (const QJsonValue element : releases.toArray()) {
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
    // The pattern ends in \z because $ would also match before a trailing newline.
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
    // The pattern checks only digit counts, so ranges are tested here. February 30 fails
    // isValid(), and a leap second written as :60 is refused.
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
        // For "-05:30" this gives -(5 * 3600 + 30 * 60) = -19800, so midnight at that offset
        // becomes 05:30 UTC.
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
    // toLongLong() alone would accept surrounding spaces; the pattern rules them out first.
    static const QRegularExpression pattern(QStringLiteral("^[+-]?[0-9]+\\z"));
    if (!pattern.match(text).hasMatch()) {
        return std::nullopt;
    }
    bool ok = false;
    const qlonglong value = text.toLongLong(&ok, 10);
    // Digits alone can still overflow: 9223372036854775808, one past the largest value, ends here.
    if (!ok) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(value);
}
