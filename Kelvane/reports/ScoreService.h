#pragma once

// The conversation with the score service, as pure functions: the addresses,
// the bodies sent and the reading of each reply. ScorePublisher sends them.
//
// Addresses that the service hands back (a score's "url", a publication's
// "claim_url") are opened in the browser, so only https addresses with a host
// are taken; plain http to the loopback address is taken only when the caller
// allows it (tests against a local server).

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <optional>

#include "model/ReportData.h"

namespace ScoreService {

// Exactly 64 lower-case hexadecimal digits.
bool isValidTestID(const QString& testID);

// The address as a URL when it may be opened: https with a host, or (when
// allowed) http to 127.0.0.1, ::1 or localhost.
std::optional<QUrl> openableURL(const QString& text, bool allowLoopbackHTTP);

// "/api/v1/scores/check?test_id=" + the identifier encoded as a query value.
QString checkPath(const QString& testID);
inline QString statusPath()
{
    return QStringLiteral("/api/v1/status");
}
inline QString publicationPath()
{
    return QStringLiteral("/api/v1/scores");
}
// "/api/v1/scores/" + the score's identifier in decimal + "/samples".
QString samplesPath(std::int64_t scoreID);

struct ScoreCheck {
    bool found = false;       // "found" when it is the boolean true
    std::optional<QUrl> url;  // "url" when it is a string and an openable address
};
// Nothing when the body is not a JSON object (whatever the status).
std::optional<ScoreCheck> readCheckReply(const QByteArray& body, bool allowLoopbackHTTP);

// Whether a status reply's "maintenance" is the boolean true.
bool isUnderMaintenance(const QByteArray& body);

// The publication: "chip", "model_name", "score", "stability_pct",
// "duration_seconds", "test_id", "completed" (true) and "metadata". Nothing
// when a number is not finite or the duration does not fit 64 bits.
std::optional<QByteArray> publicationBody(const ReportData& report, const QString& testID, const QString& modelName,
                                          double score);

struct AcceptedPublication {
    QUrl claimURL;
    QString claimText;                    // the "claim_url" text as sent
    std::optional<std::int64_t> scoreID;  // "id" when it holds a whole number
};
// Accepted only with status 200 or 201, a JSON object body and an openable "claim_url".
std::optional<AcceptedPublication> readPublicationReply(std::optional<int> statusCode, const QByteArray& body,
                                                        bool allowLoopbackHTTP);

// One sample of the upload: six keys always, each further reading only when present.
QJsonObject sampleObject(const MetricSample& sample);
QJsonObject profileObject(const SystemProfile& profile);
// {"samples": [...], "profile": {...}} as compact JSON; nothing when a number is not finite.
std::optional<QByteArray> samplesBody(const ReportData& report);

// The bytes as a raw DEFLATE stream (no zlib header or trailer); nothing on failure.
std::optional<QByteArray> deflateRaw(const QByteArray& bytes);

}  // namespace ScoreService
