#pragma once

// The required-update gate. At start and then every six hours it fetches the
// status document next to the update feed (<feed folder>/status?build=&lang=),
// and when the installed build is below the document's minimum build it
// publishes `required`, once per process, never cleared. It never blocks on
// failure: no readable answer (no network, the 15 s total deadline, a status
// other than 200, an oversize or unreadable body) is logged and changes
// nothing.
//
// Lives on the scheduler's thread (the GUI thread); its waits go through the
// injected scheduler, its request through the injected web client.

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QUrl>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "updates/StatusDocument.h"

class WebClient;

namespace platform {
class Bundle;
class RepeatingTimer;
class Scheduler;
}  // namespace platform

class UpdateGate final : public QObject {
    Q_OBJECT

public:
    struct Release {
        QString version;
        std::int64_t build = 0;
        std::optional<QDateTime> date;
        bool critical = false;
        QString notes;

        bool operator==(const Release&) const = default;
    };

    struct Required {
        QString latestVersion;
        std::int64_t latestBuild = 0;
        std::int64_t minimumBuild = 0;
        std::vector<Release> releases;  // highest build first
        std::optional<QUrl> download;

        bool operator==(const Required&) const = default;
    };

    // What the gate takes from the application's information property list.
    struct Info {
        std::optional<std::string> bundleVersion;  // "CFBundleVersion", when a string
        std::optional<std::string> updateFeedURL;  // "UpdateFeedURL", when a string
        static Info fromBundle(const platform::Bundle* bundle);
    };

    struct Options {
        // The whole status request, answer included.
        std::chrono::milliseconds deadline{15'000};
        // A status document is small; anything larger is no answer.
        std::int64_t maxBodyBytes = 1 << 20;
        // The language sent with the request; empty: the current locale's.
        QString languageCode;
        // Whether this build can update itself; with neither an updater nor a
        // download address a required update leaves the user no way out,
        // which is logged.
        bool hasUpdater = false;
    };

    using Log = std::function<void(const QString&)>;

    UpdateGate(const Info& info, platform::Scheduler& scheduler, WebClient& web, Log log, Options options);
    UpdateGate(const Info& info, platform::Scheduler& scheduler, WebClient& web, Log log);
    ~UpdateGate() override;

    // Starts the six-hourly loop and runs the first check; `done` runs once
    // that check has ended. Without a status address, or when already
    // started, nothing starts and `done` runs at once, inside this call.
    void start(std::function<void()> done);
    // One status check; `done` runs when it has ended.
    void check(std::function<void()> done = {});

    const std::optional<Required>& required() const { return required_; }
    std::int64_t build() const { return build_; }
    bool isStarted() const { return loop_ != nullptr; }
    // Set once the shell knows whether this build has an updater.
    void setHasUpdater(bool hasUpdater) { options_.hasUpdater = hasUpdater; }

    // The status address: the feed address (https only) with its last path
    // component replaced by "status". Nothing for any other feed.
    std::optional<QUrl> statusURL() const;
    static std::optional<QUrl> statusURL(const std::optional<std::string>& feedURL);
    // "CFBundleVersion" as a whole number; 0 when missing or not a number.
    static std::int64_t buildNumber(const std::optional<std::string>& bundleVersion);
    // The language code of the current locale, "en" when it has none.
    static QString currentLanguageCode();

    // The decision on one readable answer: the required update it demands
    // from a build, or nothing (no minimum build, a build at or above it, no
    // latest entry).
    static std::optional<Required> decide(std::int64_t build, const StatusDocument& document);

    static constexpr std::chrono::seconds checkInterval{21'600};

signals:
    // `required` went from nothing to a value.
    void requiredChanged();

private:
    void answer(const QUrl& requestURL, std::optional<StatusDocument> document);

    Info info_;
    platform::Scheduler& scheduler_;
    WebClient& web_;
    Log log_;
    Options options_;
    std::int64_t build_ = 0;
    std::optional<Required> required_;
    std::unique_ptr<platform::RepeatingTimer> loop_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
