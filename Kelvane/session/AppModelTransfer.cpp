// The model's two transfers: the recording as a CSV file through the save
// panel, and the sensor report to the web service.

#include <QJsonDocument>
#include <QJsonObject>

#include "session/AppModel.h"
#include "history/CSVExport.h"
#include "common/NumberFormat.h"
#include "web/WebService.h"

namespace {

constexpr auto kUploadTimeout = std::chrono::seconds(60);

// Carries domain, code and message over unchanged, so the model's callers need not know the base
// error type. A success passes its string through.
std::variant<QString, AppModelError> asModelResult(std::variant<QString, base::Error> result)
{
    if (auto* failure = std::get_if<base::Error>(&result)) {
        return AppModelError{QString::fromStdString(failure->domain), failure->code,
                             QString::fromStdString(failure->message)};
    }
    return std::get<QString>(std::move(result));
}

}  // namespace

std::variant<QString, AppModelError> AppModel::exportCSV(const std::vector<MetricSample>& samples,
                                                         platform::SavePanel& savePanel, const platform::Clock& clock)
{
    return asModelResult(CSVExport::save(samples, savePanel, clock));
}

// Uses the panel and clock from the services. A missing panel is answered like a cancelled one, so
// callers have a single error path.
std::variant<QString, AppModelError> AppModel::exportCSV(const std::vector<MetricSample>& samples)
{
    if (services_.savePanel == nullptr) {
        return asModelResult(CSVExport::userCancelled(QStringLiteral("No save panel.")));
    }
    return exportCSV(samples, *services_.savePanel, *services_.clock);
}

// Posts the dump as JSON and calls the completion with true only for status 200. Missing services,
// failed transport and other statuses give false.
void AppModel::submitSensorDump(const QString& dump, std::function<void(bool)> completion)
{
    // Works on a copy of the chip name and makes it one word: "Apple M1 Pro" becomes "M1_Pro".
    const QString chipLabel = QString(systemMonitor_.profile().chip)
                                  .remove(QStringLiteral("Apple "))
                                  .replace(QLatin1Char(' '), QLatin1Char('_'));
    const std::optional<QUrl> url =
        WebService::endpoint(services_.webServiceBaseURL, QStringLiteral("/api/v1/submit-dump"));
    // Covers both a base address that gives no valid endpoint and a missing client. Calling the
    // completion directly would run it before this method has returned, which callers do not meet
    // on the other paths.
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
    // Counted in UTF-8 bytes, not characters, so an "é" counts as 2. Taken now so that the reply
    // handler keeps a number instead of the whole dump.
    const qsizetype dumpBytes = dump.toUtf8().size();
    // The handler captures copies and not `this`, so it does not depend on the model still
    // existing when the reply arrives.
    services_.webClient->send(
        request, [log = services_.log, chipLabel, dumpBytes, completion = std::move(completion)](WebResponse response) {
            // Must come first: the status code is dereferenced below and is there only for a real
            // HTTP response.
            if (!response.isHTTPResponse()) {
                log(QStringLiteral("SensorDump: submission failed: ") + response.errorDescription);
                completion(false);
                return;
            }
            // Only 200 counts as accepted. Other success codes such as 201 or 204 are reported as
            // failures too.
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
