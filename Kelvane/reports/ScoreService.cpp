/*
 * Builds the request paths and JSON bodies for the score service and reads its replies, with no
 * network access and no state kept between calls. Replies are parsed by one helper that takes only
 * JSON objects, and each field's type is tested before its value is used. Addresses in replies
 * pass through openableURL() before they are returned as URLs. Outgoing bodies are assembled from
 * the report and leave through compact(), which refuses the whole body over one number that is not
 * finite. deflateRaw() is a separate step on finished bytes.
 */
#include "reports/ScoreService.h"

#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>

#include <zlib.h>

#include <algorithm>
#include <cmath>

#include "history/WholeNumber.h"
#include "reports/ReportTexts.h"

namespace ScoreService {
namespace {

std::optional<QJsonObject> jsonObject(const QByteArray& body)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    // Valid JSON whose top level is an array is refused too, since the readers look fields up by
    // key.
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        return std::nullopt;
    }
    return document.object();
}

// Whether every number in a JSON value is finite. Qt keeps a double that is
// not finite as such and would write it as null, which the service must never see.
bool allFinite(const QJsonValue& value)
{
    if (value.isDouble()) {
        return std::isfinite(value.toDouble());
    }
    if (value.isArray()) {
        const QJsonArray array = value.toArray();
        // The check descends through nested values, so one bad number at any depth fails the
        // whole. An empty array or object passes.
        return std::all_of(array.begin(), array.end(), [](const QJsonValue& item) { return allFinite(item); });
    }
    if (value.isObject()) {
        const QJsonObject object = value.toObject();
        return std::all_of(object.begin(), object.end(), [](const QJsonValue& item) { return allFinite(item); });
    }
    return true;
}

std::optional<QByteArray> compact(const QJsonObject& object)
{
    if (!allFinite(object)) {
        return std::nullopt;
    }
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QJsonValue optionalInteger(const std::optional<int>& value)
{
    // An unknown count is sent as null with its key kept, whereas setIfPresent() leaves the key
    // out.
    return value ? QJsonValue(*value) : QJsonValue(QJsonValue::Null);
}

void setIfPresent(const std::optional<double>& value, const QString& key, QJsonObject& object)
{
    if (value) {
        object.insert(key, *value);
    } else {
        object.remove(key);
    }
}

// Joins the cores of all clusters of one kind into a single list, in cluster order and then core
// order, so cluster boundaries are lost: two clusters of four cores give eight numbers. With no
// such cluster the list is empty.
QJsonArray coreFrequencies(const MetricSample& sample, bool efficiency)
{
    QJsonArray frequencies;
    for (const CPUClusterSample& cluster : sample.cpuClusters) {
        if (cluster.isEfficiency == efficiency) {
            for (const CPUCoreSample& core : cluster.cores) {
                frequencies.append(core.frequencyGHz);
            }
        }
    }
    return frequencies;
}

// A JSON number that holds a whole number within 64 bits (42 or 42.0, not
// 42.5); Qt gives the default back for anything else, so two defaults tell.
std::optional<std::int64_t> wholeNumber(const QJsonValue& value)
{
    const qint64 withZero = value.toInteger(0);
    // A real 0 reads as 0 both times and is kept, while 42.5 reads as 0 and then as 1 and is
    // refused.
    if (!value.isDouble() || withZero != value.toInteger(1)) {
        return std::nullopt;
    }
    return withZero;
}

}  // namespace

bool isValidTestID(const QString& testID)
{
    // The length has to be tested separately, because the digit check below is true for an empty
    // text.
    if (testID.size() != 64) {
        return false;
    }
    return std::all_of(testID.begin(), testID.end(), [](QChar c) {
        return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'));
    });
}

std::optional<QUrl> openableURL(const QString& text, bool allowLoopbackHTTP)
{
    // Strict mode rejects malformed text, where the default mode would try to repair it and might
    // yield a different address.
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.isRelative() || url.host().isEmpty()) {
        return std::nullopt;
    }
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https")) {
        return url;
    }
    if (scheme == QLatin1String("http") && allowLoopbackHTTP) {
        // QHostAddress parses numeric addresses only and does no name lookup, so "localhost" needs
        // its own comparison.
        const QHostAddress host(url.host());
        if (host.isLoopback() || url.host() == QLatin1String("localhost")) {
            return url;
        }
    }
    return std::nullopt;
}

QString checkPath(const QString& testID)
{
    // Characters such as "&" and "=" are encoded too, so the identifier cannot start another query
    // parameter. The encoded form is plain ASCII, so Latin-1 loses nothing.
    return QStringLiteral("/api/v1/scores/check?test_id=") + QString::fromLatin1(QUrl::toPercentEncoding(testID));
}

QString samplesPath(std::int64_t scoreID)
{
    return QStringLiteral("/api/v1/scores/") + QString::number(scoreID) + QStringLiteral("/samples");
}

std::optional<ScoreCheck> readCheckReply(const QByteArray& body, bool allowLoopbackHTTP)
{
    const std::optional<QJsonObject> object = jsonObject(body);
    if (!object) {
        return std::nullopt;
    }
    ScoreCheck check;
    const QJsonValue found = object->value(QStringLiteral("found"));
    // The text "true" or the number 1 counts as not found. The two fields are read independently,
    // so a found score can come back without a URL when its address is refused.
    check.found = found.isBool() && found.toBool();
    const QJsonValue url = object->value(QStringLiteral("url"));
    if (url.isString()) {
        check.url = openableURL(url.toString(), allowLoopbackHTTP);
    }
    return check;
}

bool isUnderMaintenance(const QByteArray& body)
{
    const std::optional<QJsonObject> object = jsonObject(body);
    if (!object) {
        // A body that cannot be read counts as no maintenance.
        return false;
    }
    const QJsonValue maintenance = object->value(QStringLiteral("maintenance"));
    return maintenance.isBool() && maintenance.toBool();
}

std::optional<QByteArray> publicationBody(const ReportData& report, const QString& testID, const QString& modelName,
                                          double score)
{
    // Converted first, since without a whole number of seconds there is no body to build.
    const std::optional<std::int64_t> duration = WholeNumber::truncated(report.summary.displayDurationSeconds);
    if (!duration) {
        return std::nullopt;
    }
    QJsonObject metadata{
        {QStringLiteral("sample_count"), report.summary.sampleCount},
        {QStringLiteral("peak_cpu"), report.summary.peakCPUUsagePercent},
        {QStringLiteral("peak_gpu"), report.summary.peakGPUUsagePercent},
        {QStringLiteral("os"), report.profile.operatingSystem},
        {QStringLiteral("ram_gb"), report.profile.totalMemoryGB},
        {QStringLiteral("cpu_cores"), report.profile.cpuCoreCount},
        {QStringLiteral("gpu_cores"), optionalInteger(report.profile.gpuCoreCount)},
        {QStringLiteral("ne_cores"), optionalInteger(report.profile.neCoreCount)},
        {QStringLiteral("sensors"), QJsonObject::fromVariantMap(report.sensorDiagnostics())},
    };
    const QJsonObject body{
        {QStringLiteral("chip"), ReportTexts::chipWithoutApple(report.profile.chip)},
        {QStringLiteral("model_name"), modelName},
        {QStringLiteral("score"), score},
        {QStringLiteral("stability_pct"), score},
        {QStringLiteral("duration_seconds"), static_cast<qint64>(*duration)},
        {QStringLiteral("test_id"), testID},
        {QStringLiteral("completed"), true},
        {QStringLiteral("metadata"), metadata},
    };
    // The metadata is nested in the body, so this check covers the sensor values as well.
    return compact(body);
}

std::optional<AcceptedPublication> readPublicationReply(std::optional<int> statusCode, const QByteArray& body,
                                                        bool allowLoopbackHTTP)
{
    // An absent status is refused like a wrong one, before the body is looked at.
    if (!statusCode || (*statusCode != 200 && *statusCode != 201)) {
        return std::nullopt;
    }
    const std::optional<QJsonObject> object = jsonObject(body);
    if (!object) {
        return std::nullopt;
    }
    const QJsonValue claim = object->value(QStringLiteral("claim_url"));
    if (!claim.isString()) {
        return std::nullopt;
    }
    const std::optional<QUrl> claimURL = openableURL(claim.toString(), allowLoopbackHTTP);
    if (!claimURL) {
        return std::nullopt;
    }
    // A missing or fractional "id" does not undo the acceptance; it only leaves scoreID empty. The
    // text is kept beside the URL because QUrl may write the same address differently.
    return AcceptedPublication{*claimURL, claim.toString(), wholeNumber(object->value(QStringLiteral("id")))};
}

QJsonObject sampleObject(const MetricSample& sample)
{
    QJsonObject object{
        {QStringLiteral("elapsed"), sample.elapsedSeconds},
        {QStringLiteral("cpuPct"), sample.cpuUsagePercent},
        {QStringLiteral("gpuPct"), sample.gpuUsagePercent},
        {QStringLiteral("thermalState"), sample.thermalState},
        {QStringLiteral("eClusterFreqs"), coreFrequencies(sample, true)},
        {QStringLiteral("pClusterFreqs"), coreFrequencies(sample, false)},
    };
    // From here on an absent reading leaves its key out, so a reader can tell it from a measured
    // 0.
    setIfPresent(sample.cpuPowerWatts, QStringLiteral("cpuPowerW"), object);
    setIfPresent(sample.gpuPowerWatts, QStringLiteral("gpuPowerW"), object);
    setIfPresent(sample.nePowerWatts, QStringLiteral("nePowerW"), object);
    setIfPresent(sample.gpuFrequencyGHz, QStringLiteral("gpuFreqGHz"), object);
    setIfPresent(sample.temperatures.eCoreAvg, QStringLiteral("eCoreTemp"), object);
    setIfPresent(sample.temperatures.pCoreAvg, QStringLiteral("pCoreTemp"), object);
    setIfPresent(sample.temperatures.gpuAvg, QStringLiteral("gpuTemp"), object);
    setIfPresent(sample.temperatures.packageTemp, QStringLiteral("pkgTemp"), object);
    setIfPresent(sample.batteryPercent, QStringLiteral("batteryPct"), object);
    setIfPresent(sample.systemPowerWatts, QStringLiteral("systemPowerW"), object);
    return object;
}

// These key names differ from those in the publication's metadata ("cpuCoreCount" here,
// "cpu_cores" there), so the two cannot share one builder.
QJsonObject profileObject(const SystemProfile& profile)
{
    return QJsonObject{
        {QStringLiteral("chip"), profile.chip},
        {QStringLiteral("modelName"), profile.model},
        {QStringLiteral("cpuCoreCount"), profile.cpuCoreCount},
        {QStringLiteral("gpuCoreCount"), optionalInteger(profile.gpuCoreCount)},
        {QStringLiteral("neCoreCount"), optionalInteger(profile.neCoreCount)},
        {QStringLiteral("totalMemoryGB"), profile.totalMemoryGB},
    };
}

std::optional<QByteArray> samplesBody(const ReportData& report)
{
    QJsonArray samples;
    // Samples keep the report's order, and a report without samples still sends an empty array.
    // One reading that is not finite costs the whole body.
    for (const MetricSample& sample : report.samples) {
        samples.append(sampleObject(sample));
    }
    return compact(
        QJsonObject{{QStringLiteral("samples"), samples}, {QStringLiteral("profile"), profileObject(report.profile)}});
}

std::optional<QByteArray> deflateRaw(const QByteArray& bytes)
{
    z_stream stream{};
    // Negative window bits: a raw DEFLATE stream without the zlib wrapper.
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        return std::nullopt;
    }
    // deflateBound() gives the worst-case size for the settings just initialised, so it must
    // follow deflateInit2(). With that much room a single deflate() call can finish the stream.
    QByteArray output(static_cast<qsizetype>(deflateBound(&stream, static_cast<uLong>(bytes.size()))),
                      Qt::Uninitialized);
    // zlib's input pointer is not const by default, but deflate() only reads through it.
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.constData()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    stream.next_out = reinterpret_cast<Bytef*>(output.data());
    stream.avail_out = static_cast<uInt>(output.size());
    const int status = deflate(&stream, Z_FINISH);
    // The count is taken before the stream is released, and the release comes before the status
    // test so that both outcomes free zlib's memory.
    const auto written = static_cast<qsizetype>(stream.total_out);
    deflateEnd(&stream);
    // Any other status, Z_OK included, means the stream was not completed, and a partial one could
    // not be unpacked in full.
    if (status != Z_STREAM_END) {
        return std::nullopt;
    }
    // Cuts off the unused tail, which was never initialised.
    output.truncate(written);
    return output;
}

}  // namespace ScoreService
