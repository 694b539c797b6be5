// The model's two transfers: the recording as a CSV file through the save
// panel, and the sensor report to the web service.

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <cerrno>

#include "session/AppModel.h"
#include "Base/AtomicFile.h"
#include "session/CSVExport.h"
#include "common/NumberFormat.h"
#include "session/WebService.h"

namespace {

// The platform's file errors (Cocoa error domain).
constexpr const char* kCocoaErrorDomain = "NSCocoaErrorDomain";
constexpr int kUserCancelledError = 3072;
constexpr int kFileWriteUnknownError = 512;
constexpr int kFileWriteNoPermissionError = 513;
constexpr int kFileWriteOutOfSpaceError = 640;

constexpr auto kUploadTimeout = std::chrono::seconds(60);

AppModelError writeError(const base::Error& failure)
{
    int code = kFileWriteUnknownError;
    switch (failure.code) {
    case EACCES:
    case EPERM:
    case EROFS: code = kFileWriteNoPermissionError; break;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: code = kFileWriteOutOfSpaceError; break;
    default: break;
    }
    return AppModelError{QString::fromLatin1(kCocoaErrorDomain), code, QString::fromStdString(failure.message)};
}

QDateTime dateOf(const platform::Clock& clock)
{
    const auto since = clock.now().time_since_epoch();
    return QDateTime::fromMSecsSinceEpoch(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

}  // namespace

std::variant<QString, AppModelError> AppModel::exportCSV(const std::vector<MetricSample>& samples,
                                                         platform::SavePanel& savePanel, const platform::Clock& clock)
{
    const QString suggested = CSVExport::fileName(samples, dateOf(clock));
    const std::optional<QString> chosen =
        savePanel.runModal({.suggestedFileName = suggested,
                            .allowedContentTypes = {platform::ContentType::commaSeparatedText}});
    if (!chosen || chosen->isEmpty()) {
        return AppModelError{QString::fromLatin1(kCocoaErrorDomain), kUserCancelledError,
                             QStringLiteral("The operation couldn’t be completed. (Cocoa error 3072.)")};
    }
    const QByteArray bytes = CSVExport::text(samples).toUtf8();
    // Written whole to a temporary file that then replaces the destination.
    if (const auto failure = base::writeFileAtomically(QFile::encodeName(*chosen).toStdString(),
                                                       std::string_view(bytes.constData(), bytes.size()),
                                                       {.mode = 0666})) {
        return writeError(*failure);
    }
    return *chosen;
}

std::variant<QString, AppModelError> AppModel::exportCSV(const std::vector<MetricSample>& samples)
{
    if (services_.savePanel == nullptr) {
        return AppModelError{QString::fromLatin1(kCocoaErrorDomain), kUserCancelledError,
                             QStringLiteral("No save panel.")};
    }
    return exportCSV(samples, *services_.savePanel, *services_.clock);
}

void AppModel::submitSensorDump(const QString& dump, std::function<void(bool)> completion)
{
    const QString chipLabel = QString(systemMonitor_.profile().chip).remove(QStringLiteral("Apple ")).replace(
        QLatin1Char(' '), QLatin1Char('_'));
    const std::optional<QUrl> url = WebService::endpoint(services_.webServiceBaseURL, QStringLiteral("/api/v1/submit-dump"));
    if (!url || services_.webClient == nullptr) {
        // Answered on a later turn, like every other outcome.
        services_.scheduler->schedule(platform::Scheduler::Duration::zero(),
                                      [completion = std::move(completion)] { completion(false); });
        return;
    }
    const QJsonObject body{{QStringLiteral("chip"), chipLabel}, {QStringLiteral("dump"), dump}};
    WebRequest request{
        .url = *url,
        .method = "POST",
        .headers = {{"Content-Type", "application/json"}},
        .body = QJsonDocument(body).toJson(QJsonDocument::Compact),
        .timeout = kUploadTimeout,
    };
    const qsizetype dumpBytes = dump.toUtf8().size();
    services_.webClient->send(request, [log = services_.log, chipLabel, dumpBytes,
                                        completion = std::move(completion)](WebResponse response) {
        if (!response.isHTTPResponse()) {
            log(QStringLiteral("SensorDump: submission failed: ") + response.errorDescription);
            completion(false);
            return;
        }
        if (*response.statusCode == 200) {
            log(QStringLiteral("SensorDump: submitted for chip '") + chipLabel + QStringLiteral("' (") +
                NumberFormat::integer(dumpBytes) + QStringLiteral(" bytes)"));
            completion(true);
            return;
        }
        log(QStringLiteral("SensorDump: server returned non-200"));
        completion(false);
    });
}
