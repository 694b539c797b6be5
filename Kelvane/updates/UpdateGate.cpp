/*
 * Asks a status address, derived from the feed address, whether this build is still allowed to
 * run. start() begins a repeating check and makes the first one itself; check() sends the build
 * and language, answer() logs the reply and decide() turns it into a requirement or nothing. A
 * failed or unreadable reply leaves the state as it was. Once required_ is set it is kept, and
 * later replies are only logged.
 */
#include "updates/UpdateGate.h"

#include <QLocale>
#include <QUrlQuery>

#include <algorithm>

#include "Platform/Bundle.h"
#include "Platform/Scheduler.h"
#include "web/WebClient.h"

UpdateGate::Info UpdateGate::Info::fromBundle(const platform::Bundle* bundle)
{
    if (!bundle) {
        return {};
    }
    // Without a bundle both values stay empty, which leaves no status address, so the gate sends
    // nothing.
    return Info{bundle->infoString("CFBundleVersion"), bundle->infoString("UpdateFeedURL")};
}

UpdateGate::UpdateGate(const Info& info, platform::Scheduler& scheduler, WebClient& web, Log log, Options options)
    : info_(info)
    , scheduler_(scheduler)
    , web_(web)
    , log_(std::move(log))
    , options_(std::move(options))
    , build_(buildNumber(info.bundleVersion))
{}

UpdateGate::UpdateGate(const Info& info, platform::Scheduler& scheduler, WebClient& web, Log log)
    : UpdateGate(info, scheduler, web, std::move(log), Options{})
{}

UpdateGate::~UpdateGate()
{
    *alive_ = false;
}

std::optional<QUrl> UpdateGate::statusURL() const
{
    return statusURL(info_.updateFeedURL);
}

std::optional<QUrl> UpdateGate::statusURL(const std::optional<std::string>& feedURL)
{
    // The prefix test is case-sensitive and comes before parsing; an address without a host is
    // refused afterwards.
    if (!feedURL || !feedURL->starts_with("https://")) {
        return std::nullopt;
    }
    QUrl url(QString::fromStdString(*feedURL), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()) {
        return std::nullopt;
    }
    // The last path component goes ("/updates/feed.xml" and "/updates/feed/"
    // both leave "/updates/"), then "status" follows, without a trailing
    // separator. Query and fragment of the feed address go too.
    QString path = url.path(QUrl::FullyEncoded);
    if (path.endsWith(u'/')) {
        path.chop(1);
    }
    const qsizetype slash = path.lastIndexOf(u'/');
    // An address without any path has no separator to find and gets "/", so the result is
    // "/status". For "/feed.xml" the separator is at 0, one character is kept and the result is
    // the same.
    path = slash < 0 ? QStringLiteral("/") : path.left(slash + 1);
    // The path was read in encoded form, so it is set in a mode that keeps its percent sequences;
    // the default mode would encode each percent sign again.
    url.setPath(path + QStringLiteral("status"), QUrl::TolerantMode);
    url.setQuery(QString());
    url.setFragment(QString());
    return url;
}

std::int64_t UpdateGate::buildNumber(const std::optional<std::string>& bundleVersion)
{
    if (!bundleVersion) {
        return 0;
    }
    // 0 stands for a missing or unreadable build number, and check() sends nothing for a build
    // below 1.
    return parseDecimalInteger(QString::fromStdString(*bundleVersion)).value_or(0);
}

QString UpdateGate::currentLanguageCode()
{
    const QLocale locale;
    // These locales name no real language; without this test the C locale would give "C" as the
    // code.
    if (locale.language() == QLocale::C || locale.language() == QLocale::AnyLanguage) {
        return QStringLiteral("en");
    }
    const QString name = locale.name();
    // Keeps the part before the first underscore: "de_DE" gives "de".
    const QString code = name.section(u'_', 0, 0);
    return code.isEmpty() ? QStringLiteral("en") : code;
}

void UpdateGate::start(std::function<void()> done)
{
    // An existing loop_ means that the gate was started before. The caller's callback still runs,
    // at once and without a new check, so nobody waits for an answer that will not come.
    if (loop_ || !statusURL()) {
        if (done) {
            done();
        }
        return;
    }
    loop_ = std::make_unique<platform::RepeatingTimer>(scheduler_, checkInterval, [this] { check(); });
    loop_->start();
    check(std::move(done));
}

void UpdateGate::check(std::function<void()> done)
{
    // Holds "done" by reference and serves the early returns only; further down "done" is moved
    // into the request's callback and must not be used through this.
    const auto finish = [&done] {
        if (done) {
            done();
        }
    };
    const std::optional<QUrl> status = statusURL();
    if (!status || build_ < 1) {
        finish();
        return;
    }
    QUrl url = *status;
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("build"), QString::number(build_));
    // A language given in the options wins over that of the system.
    query.addQueryItem(QStringLiteral("lang"),
                       options_.languageCode.isEmpty() ? currentLanguageCode() : options_.languageCode);
    url.setQuery(query);
    if (!url.isValid()) {
        finish();
        return;
    }

    WebRequest request;
    request.url = url;
    request.method = "GET";
    request.headers = {{"User-Agent", "Kelvane/" + QByteArray::number(static_cast<qlonglong>(build_))}};
    request.timeout = options_.deadline;
    request.deadline = options_.deadline;
    request.maxBodyBytes = options_.maxBodyBytes;
    request.ignoreCache = true;
    // The answer may arrive after the gate is destroyed; then neither answer() nor "done" is
    // called.
    std::weak_ptr<bool> alive = alive_;
    web_.send(request, [this, alive, url, done = std::move(done)](const WebResponse& response) {
        if (alive.expired()) {
            return;
        }
        std::optional<StatusDocument> document;
        if (response.statusCode == 200) {
            document = StatusDocument::decode(response.body);
        }
        // Comes before "done", so that the caller already finds the decision made when it is told.
        answer(url, std::move(document));
        if (done) {
            done();
        }
    });
}

void UpdateGate::answer(const QUrl& requestURL, std::optional<StatusDocument> document)
{
    if (!document) {
        QString host = requestURL.host(QUrl::FullyEncoded);
        if (host.isEmpty()) {
            host = QStringLiteral("?");
        }
        log_(QStringLiteral("UpdateGate: no readable answer from ") + host + QStringLiteral(", proceeding normally"));
        return;
    }
    // The log shows "none" for a missing minimum build and 0 for a missing latest one.
    log_(QStringLiteral("UpdateGate: build ") + QString::number(build_) + QStringLiteral(", minimumBuild ") +
         (document->minimumBuild ? QString::number(*document->minimumBuild) : QStringLiteral("none")) +
         QStringLiteral(", latest ") + QString::number(document->latest ? document->latest->build : 0));

    // The first requirement stands: a later answer neither replaces nor lifts it, and the signal
    // is not sent again.
    if (required_) {
        return;
    }
    std::optional<Required> required = decide(build_, *document);
    if (!required) {
        return;
    }
    required_ = std::move(required);
    log_(QStringLiteral("UpdateGate: update required (build ") + QString::number(build_) + QStringLiteral(" < ") +
         QString::number(required_->minimumBuild) + QStringLiteral(")"));
    if (!options_.hasUpdater && !required_->download) {
        log_(
            QStringLiteral("UpdateGate: this build has no updater and the answer names no download address; "
                           "the user has no way to update"));
    }
    // Sent after required_ is filled, so that receivers can read it.
    emit requiredChanged();
}

std::optional<UpdateGate::Required> UpdateGate::decide(std::int64_t build, const StatusDocument& document)
{
    // All three conditions must hold: a minimum is named, this build is below it and a latest
    // version is known. With a minimum of 120, build 119 must update and build 120 need not.
    if (!document.minimumBuild || build >= *document.minimumBuild || !document.latest) {
        return std::nullopt;
    }
    Required required;
    required.latestVersion = document.latest->version;
    required.latestBuild = document.latest->build;
    required.minimumBuild = *document.minimumBuild;
    for (const StatusEntry& entry : document.releases) {
        required.releases.push_back(Release{
            .version = entry.version,
            .build = entry.build,
            .date = entry.date ? parseInternetDate(*entry.date) : std::nullopt,
            .critical = entry.critical,
            .notes = entry.notes,
        });
    }
    // Newest build first; entries with the same build keep the order of the document.
    std::stable_sort(required.releases.begin(), required.releases.end(),
                     [](const Release& a, const Release& b) { return a.build > b.build; });
    if (document.download) {
        const QUrl download(*document.download, QUrl::StrictMode);
        // An unusable or relative address is dropped, but the requirement itself stands; answer()
        // logs when no updater can make up for it.
        if (download.isValid() && !download.scheme().isEmpty()) {
            required.download = download;
        }
    }
    return required;
}
