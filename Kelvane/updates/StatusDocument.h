#pragma once

// The update status document published next to the update feed, and the
// strict readers it needs: a JSON object
//
//   { "latest": entry?, "minimumBuild": integer?, "download": string?,
//     "releases": [entry] }
//   entry: { "version": string, "build": integer, "date": string?,
//            "critical": boolean, "notes": string }
//
// Unknown keys are ignored; a JSON null on an optional key means absent. A
// missing required key (anywhere), a value of another type, or a number that
// is not a whole number makes the whole document unreadable.

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

struct StatusEntry {
    QString version;
    std::int64_t build = 0;
    std::optional<QString> date;  // the text as sent; read by parseInternetDate
    bool critical = false;
    QString notes;

    bool operator==(const StatusEntry&) const = default;
};

struct StatusDocument {
    std::optional<StatusEntry> latest;
    std::optional<std::int64_t> minimumBuild;
    std::optional<QString> download;
    std::vector<StatusEntry> releases;

    bool operator==(const StatusDocument&) const = default;

    // Nothing when the bytes are not such a document.
    static std::optional<StatusDocument> decode(const QByteArray& json);
};

// An ISO 8601 internet date and time: "YYYY-MM-DDTHH:MM:SS" followed by "Z"
// or an offset "+HH:MM" / "-HH:MM"; whole seconds only, upper-case T and Z.
// Nothing for any other text or an impossible date.
std::optional<QDateTime> parseInternetDate(const QString& text);

// A whole number in decimal: an optional leading "+" or "-" and digits,
// nothing else, within 64 bits. Nothing otherwise.
std::optional<std::int64_t> parseDecimalInteger(const QString& text);
