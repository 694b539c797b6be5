// The required-update gate: its status address, build and document readers,
// its decision, and its checks against a real local HTTPS server; the
// release-notes grammar and the version labels.

#include <gtest/gtest.h>

#include <QEventLoop>
#include <QLocale>
#include <QTimeZone>
#include <QTimer>
#include <QUrlQuery>

#include <fstream>
#include <utility>

#include "CoreApplication.h"
#include "LocalHttpsServer.h"
#include "ManualScheduler.h"
#include "TemporaryDirectory.h"
#include "Platform/Bundle.h"
#include "web/WebClient.h"
#include "updates/ReleaseNotes.h"
#include "updates/UpdateGate.h"
#include "updates/VersionLabel.h"

namespace {

using Kind = ReleaseNotes::Line::Kind;

// ---------------------------------------------------------------- readers

TEST(UpdateGateStatusURL, FeedFolderWithStatusInPlaceOfTheLastComponent)
{
    const struct {
        const char* feed;
        const char* status;  // nullptr: no status address
    } cases[] = {
        {"https://updates.example.com/updates/feed.xml", "https://updates.example.com/updates/status"},
        {"https://updates.example.com/updates/feed/", "https://updates.example.com/updates/status"},
        {"https://updates.example.com/feed.xml", "https://updates.example.com/status"},
        {"https://updates.example.com", "https://updates.example.com/status"},
        {"https://updates.example.com:8443/a/b/feed.xml?x=1#top", "https://updates.example.com:8443/a/b/status"},
        {"https://updates.example.com/a%20b/feed.xml", "https://updates.example.com/a%20b/status"},
        {"http://updates.example.com/updates/feed.xml", nullptr},
        {"HTTPS://updates.example.com/updates/feed.xml", nullptr},
        {"ftp://updates.example.com/feed.xml", nullptr},
        {"https://", nullptr},
        {"https://exa mple.com/feed.xml", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        const std::optional<QUrl> status = UpdateGate::statusURL(std::string(c.feed));
        if (c.status) {
            ASSERT_TRUE(status) << c.feed;
            // Comparing the fully encoded form keeps %20 visible; a decoded string could hide a
            // change in the escaping.
            EXPECT_EQ(status->toString(QUrl::FullyEncoded), QString::fromLatin1(c.status)) << c.feed;
        } else {
            EXPECT_FALSE(status) << c.feed;
        }
    }
    EXPECT_FALSE(UpdateGate::statusURL(std::nullopt));
}

TEST(UpdateGateBuild, DecimalDigitsWithAnOptionalSignElseZero)
{
    // Anything but an optional sign and ASCII digits reads as 0, the same value as a missing text.
    // Surrounding blanks are not trimmed, and a number one above the 64-bit maximum becomes 0
    // instead of being clamped to it.
    const struct {
        std::optional<std::string> text;
        std::int64_t build;
    } cases[] = {
        {"27", 27},
        {"+31", 31},
        {"-4", -4},
        {"0042", 42},
        {"1.2", 0},
        {" 27", 0},
        {"27 ", 0},
        {"27\n", 0},
        {"", 0},
        {"abc", 0},
        {"٣", 0},
        {"9223372036854775807", 9223372036854775807LL},
        {"9223372036854775808", 0},
        {std::nullopt, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(UpdateGate::buildNumber(c.text), c.build) << c.text.value_or("(missing)");
    }
}

TEST(UpdateGateLanguage, TheCurrentLocalesLanguageOrEnglish)
{
    // A default-constructed QLocale captures the current default, which is process-wide and has to
    // be put back for later tests. The checks in between are EXPECT, which do not return early, so
    // the last line is reached even when one fails.
    const QLocale saved;
    QLocale::setDefault(QLocale(QStringLiteral("de_CH")));
    EXPECT_EQ(UpdateGate::currentLanguageCode(), QStringLiteral("de"));
    QLocale::setDefault(QLocale(QStringLiteral("pt_BR")));
    EXPECT_EQ(UpdateGate::currentLanguageCode(), QStringLiteral("pt"));
    // The C locale names no real language, so the code falls back to en.
    QLocale::setDefault(QLocale::c());
    EXPECT_EQ(UpdateGate::currentLanguageCode(), QStringLiteral("en"));
    QLocale::setDefault(saved);
}

// Shared by the latest field and the releases array of documentWith, so one literal has to be
// valid in both places.
const char* const validEntry =
    R"({"version":"1.3","build":31,"date":"2026-12-14T10:00:00Z","critical":true,"notes":"n"})";

QByteArray documentWith(const QByteArray& latest, const QByteArray& rest = {})
{
    // The rest is pasted just before the closing brace, so a non-empty one has to begin with its
    // own comma.
    return "{\"latest\":" + latest + ",\"minimumBuild\":30,\"releases\":[" + validEntry + "]" + rest + "}";
}

TEST(StatusDocumentDecoding, StrictTypesRequiredKeysAndNullAsAbsent)
{
    // The extra key is unknown to the decoder and has to be ignored, so that a document may gain
    // fields without becoming unreadable.
    const std::optional<StatusDocument> full =
        StatusDocument::decode(documentWith(validEntry, R"(,"download":"https://example.com/get","extra":[1,2])"));
    ASSERT_TRUE(full);
    ASSERT_TRUE(full->latest);
    EXPECT_EQ(full->latest->version, QStringLiteral("1.3"));
    EXPECT_EQ(full->latest->build, 31);
    EXPECT_EQ(full->latest->date, QStringLiteral("2026-12-14T10:00:00Z"));
    EXPECT_TRUE(full->latest->critical);
    EXPECT_EQ(full->minimumBuild, 30);
    EXPECT_EQ(full->download, QStringLiteral("https://example.com/get"));
    ASSERT_EQ(full->releases.size(), 1u);

    // For the three optional fields an explicit null means the same as leaving the key out. Only
    // releases has to be there, and an empty array is enough.
    const std::optional<StatusDocument> nulls =
        StatusDocument::decode(R"({"latest":null,"minimumBuild":null,"download":null,"releases":[]})");
    ASSERT_TRUE(nulls);
    EXPECT_FALSE(nulls->latest);
    EXPECT_FALSE(nulls->minimumBuild);
    EXPECT_FALSE(nulls->download);
    EXPECT_TRUE(StatusDocument::decode(R"({"releases":[]})"));
    const std::optional<StatusDocument> nullDate =
        StatusDocument::decode(R"({"releases":[{"version":"1","build":1,"date":null,"critical":false,"notes":""}]})");
    ASSERT_TRUE(nullDate);
    EXPECT_FALSE(nullDate->releases[0].date);
    // A number counts as whole by its value and not by its spelling: 1e3 is accepted as 1000,
    // while 30.5 and 1e300 are refused below.
    EXPECT_EQ(StatusDocument::decode(R"({"minimumBuild":1e3,"releases":[]})")->minimumBuild, 1000);

    // Each text breaks a rule of syntax, type or required key, and the whole document is refused,
    // not just the faulty part. The row ending in 7 shows this: its first release is valid, yet
    // one bad element leaves nothing decoded. Date may be null or absent, but a number in its
    // place is an error.
    const char* const unreadable[] = {
        "",
        "not json",
        "[]",
        R"({"releases":{}})",
        R"({})",
        R"({"releases":null})",
        R"({"minimumBuild":"30","releases":[]})",
        R"({"minimumBuild":30.5,"releases":[]})",
        R"({"minimumBuild":1e300,"releases":[]})",
        R"({"minimumBuild":true,"releases":[]})",
        R"({"download":5,"releases":[]})",
        R"({"latest":[],"releases":[]})",
        R"({"releases":[{"version":"1","build":1,"critical":false}]})",
        R"({"releases":[{"version":"1","build":1,"notes":""}]})",
        R"({"releases":[{"build":1,"critical":false,"notes":""}]})",
        R"({"releases":[{"version":"1","critical":false,"notes":""}]})",
        R"({"releases":[{"version":1,"build":1,"critical":false,"notes":""}]})",
        R"({"releases":[{"version":"1","build":1.25,"critical":false,"notes":""}]})",
        R"({"releases":[{"version":"1","build":1,"critical":"yes","notes":""}]})",
        R"({"releases":[{"version":"1","build":1,"critical":false,"notes":null}]})",
        R"({"releases":[{"version":"1","build":1,"date":20261214,"critical":false,"notes":""}]})",
        R"({"releases":[{"version":"1","build":1,"critical":false,"notes":""}, 7]})",
        R"({"latest":{"version":"1","build":1,"notes":""},"releases":[]})",
    };
    for (const char* text : unreadable) {
        EXPECT_FALSE(StatusDocument::decode(text)) << text;
    }
}

TEST(StatusDocumentDates, InternetDateAndTimeWithWholeSecondsOnly)
{
    const auto utc = [](int y, int mo, int d, int h, int mi, int s) {
        return QDateTime(QDate(y, mo, d), QTime(h, mi, s), QTimeZone::utc());
    };
    // An offset is converted to UTC: 10:00 at +02:00 is 08:00, and 00:30 at -01:30 is 02:00.
    // Beyond the format, the calendar is checked too, so 29 February passes in 2024 but not in
    // 2026, and hour 24 is refused instead of rolling over to the next day.
    const struct {
        const char* text;
        std::optional<QDateTime> date;
    } cases[] = {
        {"2026-12-14T10:00:00Z", utc(2026, 12, 14, 10, 0, 0)},
        {"2026-12-14T10:00:00+02:00", utc(2026, 12, 14, 8, 0, 0)},
        {"2026-12-14T00:30:00-01:30", utc(2026, 12, 14, 2, 0, 0)},
        {"2024-02-29T23:59:59Z", utc(2024, 2, 29, 23, 59, 59)},
        {"2026-12-14", std::nullopt},
        {"2026-12-14T10:00:00.5Z", std::nullopt},
        {"2026-12-14T10:00:00", std::nullopt},
        {"2026-12-14t10:00:00z", std::nullopt},
        {"2026-12-14 10:00:00Z", std::nullopt},
        {"2026-12-14T10:00:00+0200", std::nullopt},
        {"2026-02-29T10:00:00Z", std::nullopt},
        {"2026-13-01T10:00:00Z", std::nullopt},
        {"2026-12-14T24:00:00Z", std::nullopt},
        {"2026-12-14T10:60:00Z", std::nullopt},
        {"2026-12-14T10:00:00Z\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        const std::optional<QDateTime> date = parseInternetDate(QString::fromLatin1(c.text));
        // Presence is compared first, because EXPECT does not stop the loop and the values may be
        // read only when both sides hold one.
        EXPECT_EQ(date.has_value(), c.date.has_value()) << c.text;
        if (date && c.date) {
            // QDateTime equality compares the instant, so it does not matter in which offset the
            // parsed value is kept.
            EXPECT_EQ(*date, *c.date) << c.text;
        }
    }
}

StatusEntry entry(std::int64_t build, std::optional<QString> date = std::nullopt)
{
    // The version is derived from the build, so entry(60) is version 1.60. This lets the tests
    // below tell which entry a result came from.
    return StatusEntry{.version = QStringLiteral("1.") + QString::number(build),
                       .build = build,
                       .date = std::move(date),
                       .critical = false,
                       .notes = QStringLiteral("notes")};
}

TEST(UpdateGateDecision, RequiredOnlyBelowTheMinimumAndWithALatestEntry)
{
    // The releases are deliberately out of order, and the first date has fractional seconds, so
    // that one document exercises both the sorting and the date reading.
    StatusDocument document{.latest = entry(60),
                            .minimumBuild = 50,
                            .download = QStringLiteral("https://example.com/get"),
                            .releases = {entry(55, QStringLiteral("2026-12-14T10:00:00.5Z")), entry(60),
                                         entry(49, QStringLiteral("2026-12-01T08:00:00Z"))}};
    // The minimum itself is still allowed: 50 is not below 50, so only 49 and lower need the
    // update.
    EXPECT_FALSE(UpdateGate::decide(50, document));
    EXPECT_FALSE(UpdateGate::decide(51, document));

    const std::optional<UpdateGate::Required> required = UpdateGate::decide(49, document);
    ASSERT_TRUE(required);
    EXPECT_EQ(required->latestVersion, QStringLiteral("1.60"));
    EXPECT_EQ(required->latestBuild, 60);
    EXPECT_EQ(required->minimumBuild, 50);
    // All three releases are kept, including build 49, which is the running one, and they come
    // back with the highest build first: 55, 60, 49 turns into 60, 55, 49.
    ASSERT_EQ(required->releases.size(), 3u);
    EXPECT_EQ(required->releases[0].build, 60);
    EXPECT_EQ(required->releases[1].build, 55);
    EXPECT_EQ(required->releases[2].build, 49);
    EXPECT_FALSE(required->releases[1].date);  // fractional seconds do not read
    // The text date of the entry has become a QDateTime here; an unreadable one only leaves the
    // date empty and does not drop the release.
    EXPECT_EQ(required->releases[2].date, QDateTime(QDate(2026, 12, 1), QTime(8, 0), QTimeZone::utc()));
    EXPECT_EQ(required->download, QUrl(QStringLiteral("https://example.com/get")));

    // Equal builds keep their document order, which calls for a stable sort: 5 (first), 7, 5
    // (second) becomes 7, first, second.
    StatusDocument sameBuilds = document;
    sameBuilds.releases = {entry(5), entry(7), entry(5)};
    sameBuilds.releases[0].notes = QStringLiteral("first");
    sameBuilds.releases[2].notes = QStringLiteral("second");
    const auto stable = UpdateGate::decide(1, sameBuilds);
    ASSERT_TRUE(stable);
    EXPECT_EQ(stable->releases[1].notes, QStringLiteral("first"));
    EXPECT_EQ(stable->releases[2].notes, QStringLiteral("second"));

    // Build 40 is below the minimum of 50, but without a latest entry there is nothing to update
    // to, so no update is required.
    StatusDocument noLatest = document;
    noLatest.latest.reset();
    noLatest.releases.clear();
    EXPECT_FALSE(UpdateGate::decide(40, noLatest));
    StatusDocument noMinimum = document;
    noMinimum.minimumBuild.reset();
    EXPECT_FALSE(UpdateGate::decide(1, noMinimum));
    // A bad or missing download address does not lift the requirement; only the address is left
    // empty. The arrow relies on this, since decide has to return a value for build 49.
    StatusDocument badDownload = document;
    badDownload.download = QStringLiteral("not an address");
    EXPECT_FALSE(UpdateGate::decide(49, badDownload)->download);
    badDownload.download.reset();
    EXPECT_FALSE(UpdateGate::decide(49, badDownload)->download);
}

// ---------------------------------------------------------- the real checks

class UpdateGateChecks : public ::testing::Test {
protected:
    // Runs before the first fixture is constructed, so the application object is there before the
    // server, the client and any event loop.
    static void SetUpTestSuite() { ensureCoreApplication(); }

    // Builds a gate against the local server without starting it. An empty feed means the server's
    // own address, so this helper cannot express a missing feed, whereas an empty version is
    // passed on as it is. The log callback captures the fixture, so the gate must not outlive it;
    // the tests keep it in a local variable.
    std::unique_ptr<UpdateGate> makeGate(std::optional<std::string> version = "49",
                                         const std::optional<std::string>& feed = std::nullopt,
                                         std::chrono::milliseconds deadline = std::chrono::seconds(15))
    {
        const std::string defaultFeed = server.url(QStringLiteral("/updates/feed.xml")).toString().toStdString();
        UpdateGate::Info info{std::move(version), feed ? feed : std::optional<std::string>(defaultFeed)};
        UpdateGate::Options options;
        options.deadline = deadline;
        // Small enough for the oversize case to exceed it, yet well above the size of
        // requiringDocument.
        options.maxBodyBytes = 4096;
        // Fixed here so that the lang value in the request does not depend on the locale of the
        // machine running the tests.
        options.languageCode = QStringLiteral("it");
        return std::make_unique<UpdateGate>(
            info, scheduler, client, [this](const QString& line) { log.push_back(line); }, options);
    }

    // Starts the gate and waits for its first check to end.
    bool startAndWait(UpdateGate& gate)
    {
        bool done = false;
        // The callback reports the end of the first check whatever its outcome, so a failed
        // request also counts as done.
        gate.start([&] { done = true; });
        waitFor(done);
        // False means the wait ran out, which is why callers wrap this in ASSERT_TRUE before they
        // look at the log or the result.
        return done;
    }

    bool checkAndWait(UpdateGate& gate)
    {
        bool done = false;
        // Asks for one more check on a gate that is already running, without touching the
        // scheduler.
        gate.check([&] { done = true; });
        waitFor(done);
        return done;
    }

    // Takes the flag by reference because a callback changes it while the loop runs; a copy would
    // never be seen to change.
    static void waitFor(const bool& flag)
    {
        QEventLoop loop;
        QTimer guard;
        guard.setSingleShot(true);
        // Longer than the default deadline of 15 seconds in makeGate, so a check that is ended by
        // its deadline still finishes before the guard gives up.
        guard.start(20'000);
        // Network replies and the guard timer both depend on events being processed, so the wait
        // has to turn the event loop instead of sleeping.
        while (!flag && guard.isActive()) {
            loop.processEvents(QEventLoop::WaitForMoreEvents, 50);
        }
    }

    void serve(const LocalHttpsServer::Response& response)
    {
        // The lambda holds its own copy of the response, so callers can pass a temporary. The
        // handler gives the same answer to each request until serve is called again.
        server.setHandler([response](const LocalHttpsServer::Request&) { return response; });
    }

    // Gives a valid document in which only the minimum varies: 50 makes build 49 outdated, 10 does
    // not. The releases are listed as 55, 60, 49 so that a test can see them being sorted.
    static QByteArray requiringDocument(int minimum)
    {
        // Inside the raw literal, \n stays a JSON escape of two characters; a real line break
        // within a JSON string would make the document invalid.
        return R"({"latest":{"version":"1.6","build":60,"critical":false,"notes":"# New\n- faster"},)"
               R"("minimumBuild":)" +
               QByteArray::number(minimum) +
               R"(,"download":"https://example.com/get","releases":[)"
               R"({"version":"1.5","build":55,"critical":true,"notes":"a"},)"
               R"({"version":"1.6","build":60,"date":"2026-12-14T10:00:00Z","critical":false,"notes":"b"},)"
               R"({"version":"1.4.9","build":49,"critical":false,"notes":"c"}]})";
    }

    // Shared by the failure tests: whatever went wrong, the line names only the host, with no
    // port, path or cause.
    const QString noAnswer = QStringLiteral("UpdateGate: no readable answer from 127.0.0.1, proceeding normally");

    // Time moves only when a test calls advance, so periodic checks do not run on their own during
    // a test.
    ManualScheduler scheduler;
    LocalHttpsServer server;
    // Set up with the server's own TLS configuration; a default-constructed client does not accept
    // this server, as the certificate test shows.
    NetworkWebClient client{LocalHttpsServer::tlsConfiguration()};
    QStringList log;
};

TEST_F(UpdateGateChecks, RequiredUpdateFromAValidDocumentWithItsRequestAndLogLines)
{
    serve({.body = requiringDocument(50)});
    auto gate = makeGate();
    int changes = 0;
    // Counts signals, so that the second check further down can prove that an unchanged
    // requirement is not announced again.
    QObject::connect(gate.get(), &UpdateGate::requiredChanged, [&] { ++changes; });
    ASSERT_TRUE(startAndWait(*gate));

    ASSERT_EQ(server.requests.size(), 1u);
    const LocalHttpsServer::Request& request = server.requests.front();
    EXPECT_EQ(request.method, QByteArray("GET"));
    // The path comes from replacing feed.xml with status; the query carries the running build and
    // the language set in makeGate.
    EXPECT_EQ(request.target, QByteArray("/updates/status?build=49&lang=it"));
    EXPECT_EQ(request.headers.value("user-agent"), QByteArray("Kelvane/49"));
    // One line reports the numbers and a second one the decision. There is no third line here
    // because the document offers a download address.
    EXPECT_EQ(log, QStringList({"UpdateGate: build 49, minimumBuild 50, latest 60",
                                "UpdateGate: update required (build 49 < 50)"}));
    ASSERT_TRUE(gate->required());
    EXPECT_EQ(changes, 1);
    std::vector<std::int64_t> builds;
    for (const auto& release : gate->required()->releases) {
        builds.push_back(release.build);
    }
    // The server sent 55, 60, 49, so this order can only come from the gate's sorting.
    EXPECT_EQ(builds, (std::vector<std::int64_t>{60, 55, 49}));

    // A later answer with a lower minimum does not clear it; it is only logged.
    serve({.body = requiringDocument(10)});
    log.clear();
    ASSERT_TRUE(checkAndWait(*gate));
    EXPECT_TRUE(gate->required());
    EXPECT_EQ(changes, 1);
    // Build 49 is above the new minimum of 10, so only the numbers are logged; the requirement
    // found earlier stays in force.
    EXPECT_EQ(log, QStringList({"UpdateGate: build 49, minimumBuild 10, latest 60"}));
}

TEST_F(UpdateGateChecks, NoWayToUpdateIsLoggedWithoutUpdaterOrDownload)
{
    QByteArray document = requiringDocument(50);
    // The replaced text has to match requiringDocument exactly, including its trailing comma, or
    // the address would stay in and the test would check something else.
    document.replace(R"("download":"https://example.com/get",)", "");
    serve({.body = document});
    auto gate = makeGate();
    ASSERT_TRUE(startAndWait(*gate));
    ASSERT_TRUE(gate->required());
    EXPECT_EQ(log.size(), 3);
    // QStringList::value gives an empty string when the index is out of range, so a log that is
    // too short fails this check instead of crashing.
    EXPECT_TRUE(log.value(2).contains(QStringLiteral("no way to update"))) << log.value(2).toStdString();
}

TEST_F(UpdateGateChecks, EveryFailureIsNoReadableAnswerAndChangesNothing)
{
    // This is valid JSON with a harmless extra key, so its size is the only reason to refuse it:
    // 8024 bytes against the limit of 4096.
    const QByteArray oversize = "{\"releases\":[],\"pad\":\"" + QByteArray(8000, 'x') + "\"}";
    // The error statuses carry a body that would require an update if it were read, which proves
    // that the status alone rules it out. Even 201 is refused, although it is a success code.
    const struct {
        const char* name;
        LocalHttpsServer::Response response;
    } cases[] = {
        {"404", {.status = 404, .body = requiringDocument(50)}},
        {"500", {.status = 500, .body = requiringDocument(50)}},
        {"201", {.status = 201, .body = requiringDocument(50)}},
        {"malformed", {.body = "{\"latest\":"}},
        {"missing critical", {.body = R"({"releases":[{"version":"1","build":1,"notes":""}]})"}},
        {"never answers", {.behaviour = LocalHttpsServer::Response::Behaviour::silent}},
        {"slow drip",
         {.body = requiringDocument(50),
          .behaviour = LocalHttpsServer::Response::Behaviour::drip,
          .dripInterval = std::chrono::milliseconds(20)}},
        {"cut off", {.body = requiringDocument(50), .behaviour = LocalHttpsServer::Response::Behaviour::cutOff}},
        {"redirect to http", {.status = 302, .headers = {{"Location", "http://127.0.0.1:1/updates/status"}}}},
        {"oversize", {.body = oversize}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        serve(c.response);
        log.clear();
        // The drip would take seconds to finish: the total deadline ends it.
        auto gate = makeGate("49", std::nullopt, std::chrono::milliseconds(400));
        ASSERT_TRUE(startAndWait(*gate));
        // Exactly one line is expected: neither the numbers nor a decision may be logged for an
        // answer that could not be read.
        EXPECT_EQ(log, QStringList({noAnswer}));
        EXPECT_FALSE(gate->required());
    }
}

TEST_F(UpdateGateChecks, FollowsASafeRedirect)
{
    // The return type is spelled out because both returns are braced lists, from which a lambda
    // cannot deduce one.
    server.setHandler([this](const LocalHttpsServer::Request& request) -> LocalHttpsServer::Response {
        // Matches by prefix, since the target also contains the query. Any other path, here
        // /moved, gets the real document.
        if (request.target.startsWith("/updates/status")) {
            return {.status = 301, .headers = {{"Location", server.url(QStringLiteral("/moved")).toEncoded()}}};
        }
        return {.body = requiringDocument(50)};
    });
    auto gate = makeGate();
    ASSERT_TRUE(startAndWait(*gate));
    EXPECT_TRUE(gate->required());
    // One request for the status address and one for the redirect target; a single one would mean
    // that the redirect was not followed.
    EXPECT_EQ(server.requests.size(), 2u);
}

TEST_F(UpdateGateChecks, NothingRequiredAtOrAboveTheMinimumOrWithoutLatest)
{
    serve({.body = requiringDocument(50)});
    auto atMinimum = makeGate("50");
    ASSERT_TRUE(startAndWait(*atMinimum));
    EXPECT_FALSE(atMinimum->required());
    EXPECT_EQ(log, QStringList({"UpdateGate: build 50, minimumBuild 50, latest 60"}));

    // Here latest is missing, so the log shows build 0 for it, and build 40 is let through
    // although it is below 50.
    serve({.body = R"({"minimumBuild":50,"releases":[]})"});
    log.clear();
    auto noLatest = makeGate("40");
    ASSERT_TRUE(startAndWait(*noLatest));
    EXPECT_FALSE(noLatest->required());
    EXPECT_EQ(log, QStringList({"UpdateGate: build 40, minimumBuild 50, latest 0"}));

    serve({.body = R"({"releases":[]})"});
    log.clear();
    auto noMinimum = makeGate("40");
    ASSERT_TRUE(startAndWait(*noMinimum));
    // A missing minimum is written as none, which keeps it apart from a minimum of 0.
    EXPECT_EQ(log, QStringList({"UpdateGate: build 40, minimumBuild none, latest 0"}));
}

TEST_F(UpdateGateChecks, NoRequestWithoutHttpsFeedOrWithoutABuild)
{
    // The answer would demand an update, so a request sent by mistake would show in the server's
    // list and in the log.
    serve({.body = requiringDocument(50)});
    const std::string plainFeed = "http://127.0.0.1:" + std::to_string(server.port()) + "/updates/feed.xml";
    auto plain = makeGate("49", plainFeed);
    bool done = false;
    // Calls start directly instead of startAndWait, because the point is that the callback runs
    // before start returns, with no event loop turning.
    plain->start([&] { done = true; });
    EXPECT_TRUE(done);  // at once, inside start()
    EXPECT_FALSE(plain->isStarted());
    // Without an https feed no periodic check is scheduled either, so the gate stays idle for
    // good.
    EXPECT_EQ(scheduler.pendingCount(), 0u);

    using Version = std::optional<std::string>;
    // A text that is not a number and a missing text both give build 0, which counts as having no
    // build to compare.
    for (const Version& version : {Version("1.2"), Version()}) {
        auto noBuild = makeGate(version);
        EXPECT_EQ(noBuild->build(), 0);
        ASSERT_TRUE(startAndWait(*noBuild));
        EXPECT_TRUE(noBuild->isStarted());  // the loop runs, its checks return early
        // Moves on by a full interval so that the scheduled check runs too and can be seen to send
        // nothing.
        scheduler.advance(UpdateGate::checkInterval);
    }
    // Gives pending events a chance to run first; otherwise the empty lists below might only mean
    // that a request had not got through yet.
    QCoreApplication::processEvents();
    EXPECT_TRUE(server.requests.empty());
    EXPECT_TRUE(log.isEmpty());
}

TEST_F(UpdateGateChecks, ChecksAgainEverySixHoursAndStartsOnce)
{
    serve({.body = R"({"minimumBuild":10,"releases":[]})"});
    auto gate = makeGate();
    ASSERT_TRUE(startAndWait(*gate));
    bool again = false;
    // A second start still calls its callback but sends nothing, so the request count stays at 1.
    gate->start([&] { again = true; });
    EXPECT_TRUE(again);
    EXPECT_EQ(server.requests.size(), 1u);

    // One second short of the interval must not trigger a check; the advance by one second below
    // completes it.
    scheduler.advance(UpdateGate::checkInterval - std::chrono::seconds(1));
    QCoreApplication::processEvents();
    EXPECT_EQ(server.requests.size(), 1u);
    scheduler.advance(std::chrono::seconds(1));
    const std::size_t expected = 2;
    QEventLoop loop;
    QTimer guard;
    guard.setSingleShot(true);
    guard.start(20'000);
    // Waits for the log, not for the request, because the line is written when the answer has been
    // handled. Each check adds one line here, since build 49 is above the minimum of 10, so two
    // lines mean two finished checks.
    while (log.size() < 2 && guard.isActive()) {
        loop.processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    EXPECT_EQ(server.requests.size(), expected);
    scheduler.advance(UpdateGate::checkInterval);
    // The guard is still the one started above, so both waits together have 20 seconds.
    while (log.size() < 3 && guard.isActive()) {
        loop.processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    EXPECT_EQ(server.requests.size(), 3u);
}

// --------------------------------------------------- notes and version labels

TEST(ReleaseNotesLines, GrammarOfHeadingsItemsAndText)
{
    using Line = ReleaseNotes::Line;
    // Surrounding white space is removed first, then the marker decides. Any run of # makes a
    // heading, with or without a space after it, and a lone # gives an empty heading. An item
    // needs a space after - or *, and just that one is taken away: "-   word" keeps two of its
    // three spaces, while -word stays plain text.
    const struct {
        QString notes;
        std::vector<Line> lines;
    } cases[] = {
        {QString(), {}},
        {QStringLiteral("\n  \n\t\n"), {}},
        {QStringLiteral("## Word"), {{Kind::heading, QStringLiteral("Word")}}},
        {QStringLiteral("#"), {{Kind::heading, QString()}}},
        {QStringLiteral("###Word  "), {{Kind::heading, QStringLiteral("Word")}}},
        {QStringLiteral("  - text"), {{Kind::item, QStringLiteral("text")}}},
        {QStringLiteral("-   word"), {{Kind::item, QStringLiteral("  word")}}},
        {QStringLiteral("-word"), {{Kind::text, QStringLiteral("-word")}}},
        {QStringLiteral("* word"), {{Kind::item, QStringLiteral("word")}}},
        {QStringLiteral("*word"), {{Kind::text, QStringLiteral("*word")}}},
        {QStringLiteral("\t# word"), {{Kind::heading, QStringLiteral("word")}}},
        {QStringLiteral("\u00a0plain\u2003"), {{Kind::text, QStringLiteral("plain")}}},
        {QStringLiteral("one\r\ntwo"), {{Kind::text, QStringLiteral("one")}, {Kind::text, QStringLiteral("two")}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ReleaseNotes::lines(c.notes), c.lines) << c.notes.toStdString();
    }

    // Every line separator splits, and blank pieces between them vanish.
    const QString separators[] = {QStringLiteral("\n"),     QStringLiteral("\u000b"), QStringLiteral("\u000c"),
                                  QStringLiteral("\r"),     QStringLiteral("\r\n"),   QStringLiteral("\u0085"),
                                  QStringLiteral("\u2028"), QStringLiteral("\u2029")};
    for (const QString& separator : separators) {
        // The doubled separator makes a blank piece in the middle and the last one makes a blank
        // piece at the end. Both have to vanish, leaving exactly three lines.
        const QString notes = QStringLiteral("# Title") + separator + separator + QStringLiteral("- item") + separator +
                              QStringLiteral("text") + separator;
        EXPECT_EQ(ReleaseNotes::lines(notes), (std::vector<Line>{{Kind::heading, QStringLiteral("Title")},
                                                                 {Kind::item, QStringLiteral("item")},
                                                                 {Kind::text, QStringLiteral("text")}}))
            << int(separator.front().unicode());
    }
}

TEST(VersionLabels, BuildInParenthesesUnlessTheVersionEndsWithIt)
{
    // The build is left out only when the version ends with a dot followed by that build. So
    // 1.2.27 stays as it is, 1.2.127 ends in 27 but not in .27 and gets the suffix, and a bare 27
    // has no dot and becomes 27 (27). Build 0 follows the same rule: 1.0 stays, 0 becomes 0 (0).
    const struct {
        const char* version;
        std::int64_t build;
        const char* label;
    } cases[] = {
        {"1.2", 27, "1.2 (27)"}, {"1.2.27", 27, "1.2.27"}, {"2.27", 27, "2.27"},  {"1.2.127", 27, "1.2.127 (27)"},
        {"1.0", 0, "1.0"},       {"0", 0, "0 (0)"},        {"27", 27, "27 (27)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(versionLabel(QString::fromLatin1(c.version), c.build), QString::fromLatin1(c.label)) << c.version;
    }
}

// Writes a minimal bundle folder and opens it. The entries go into the property list unescaped, so
// callers pass finished key and value elements.
platform::Bundle bundleWithInfo(const std::filesystem::path& folder, const std::string& entries)
{
    std::filesystem::create_directories(folder / "Contents");
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before Bundle is created from the folder.
    std::ofstream(folder / "Contents" / "Info.plist")
        << R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict>)" << entries << "</dict></plist>";
    return platform::Bundle(folder);
}

TEST(VersionLabels, RunningApplicationFromItsInformationPropertyList)
{
    TemporaryDirectory folder;
    // Only string values count: the integers 2 and 5 are treated as missing, which gives 0 for
    // both. The build follows the rules of buildNumber, so abc and a number of twenty digits
    // become 0, and +31 becomes 31.
    const struct {
        std::string entries;
        const char* label;
    } cases[] = {
        {"", "0 (0)"},
        {"<key>CFBundleShortVersionString</key><string>1.4</string><key>CFBundleVersion</key><string>abc</string>",
         "1.4 (0)"},
        {"<key>CFBundleShortVersionString</key><string>1.3</string><key>CFBundleVersion</key><string>+31</string>",
         "1.3 (31)"},
        {"<key>CFBundleShortVersionString</key><integer>2</integer><key>CFBundleVersion</key><integer>5</integer>",
         "0 (0)"},
        {"<key>CFBundleShortVersionString</key><string>1.2</string><key>CFBundleVersion</key>"
         "<string>99999999999999999999</string>",
         "1.2 (0)"},
    };
    int index = 0;
    for (const auto& c : cases) {
        // Each case gets a folder of its own, 0.app, 1.app and so on, so that no case can see the
        // property list of another.
        const platform::Bundle bundle = bundleWithInfo(folder.path() / (std::to_string(index++) + ".app"), c.entries);
        EXPECT_EQ(currentVersionLabel(&bundle), QString::fromLatin1(c.label)) << c.entries;
    }
    EXPECT_EQ(currentVersionLabel(nullptr), QStringLiteral("0 (0)"));
}

}  // namespace

namespace {

TEST_F(UpdateGateChecks, AnUntrustedCertificateIsNoAnswer)
{
    serve({.body = requiringDocument(50)});
    // Built without the server's TLS configuration, so it has no reason to accept the certificate
    // the server presents.
    NetworkWebClient untrusting;
    UpdateGate gate({"49", server.url(QStringLiteral("/updates/feed.xml")).toString().toStdString()}, scheduler,
                    untrusting, [this](const QString& line) { log.push_back(line); });
    ASSERT_TRUE(startAndWait(gate));
    EXPECT_EQ(log, QStringList({noAnswer}));
    // The TLS handshake fails before any HTTP is sent, so the server has no request to record,
    // although the gate did try.
    EXPECT_TRUE(server.requests.empty());
}

}  // namespace

// ------------------------------------------------------ required-update screen

#include "updates/RequiredUpdatePresenter.h"
#include "QStringPrinter.h"

namespace {

TEST(RequiredUpdateScreenTexts, TitleMessageAndOneBlockPerRelease)
{
    // The first date lies half an hour before midnight UTC so that the time zone can change the
    // day. The second release has only blank notes and no date, which covers the empty fields.
    UpdateGate::Required required{
        .latestVersion = QStringLiteral("1.3"),
        .latestBuild = 31,
        .minimumBuild = 30,
        .releases = {{QStringLiteral("1.3"), 31, QDateTime(QDate(2026, 12, 14), QTime(23, 30), QTimeZone::utc()), true,
                      QStringLiteral("## Novità\n- più veloce\nGrazie")},
                     {QStringLiteral("1.2.30"), 30, std::nullopt, false, QStringLiteral("  \n")}},
    };
    const RequiredUpdateScreen screen =
        presentRequiredUpdate(required, QStringLiteral("1.2 (27)"), QStringLiteral("en_US"), QStringLiteral("UTC"));
    // The fixed texts are Italian even though the language passed in is en_US; that argument
    // shapes the date below.
    EXPECT_EQ(screen.title, QStringLiteral("Aggiornamento necessario"));
    EXPECT_EQ(screen.message, QStringLiteral("Kelvane 1.3 (31) è disponibile.\nLa tua versione è la 1.2 (27)."));
    EXPECT_EQ(screen.notesCaption, QStringLiteral("Note sulla versione:"));
    EXPECT_EQ(screen.quitTitle, QStringLiteral("Esci"));
    EXPECT_EQ(screen.updateTitle, QStringLiteral("Aggiorna"));
    ASSERT_EQ(screen.releases.size(), 2u);
    // The header is a v in front of the version label, so the rule for parentheses applies: 1.2.30
    // already ends with its build 30 and gets none.
    EXPECT_EQ(screen.releases[0].header, QStringLiteral("v1.3 (31)"));
    EXPECT_TRUE(screen.releases[0].critical);
    EXPECT_EQ(screen.releases[0].date, QStringLiteral("Dec 14, 2026"));
    EXPECT_EQ(screen.releases[0].lines.size(), 3u);
    EXPECT_EQ(screen.releases[1].header, QStringLiteral("v1.2.30"));
    EXPECT_FALSE(screen.releases[1].critical);
    EXPECT_TRUE(screen.releases[1].date.isEmpty());
    // A release without readable notes keeps its block and its header; only the list of lines is
    // empty.
    EXPECT_TRUE(screen.releases[1].lines.empty());

    // The date follows the user's time zone and language.
    const RequiredUpdateScreen rome = presentRequiredUpdate(required, QStringLiteral("1.2 (27)"),
                                                            QStringLiteral("it_IT"), QStringLiteral("Europe/Rome"));
    // Rome is one hour ahead of UTC in December, so 23:30 on the 14th is 00:30 on the 15th.
    EXPECT_EQ(rome.releases[0].date, QStringLiteral("15 dic 2026"));
}

TEST(RequiredUpdateScreenTexts, NotesAreBoundedAndWhatIsLeftOutEndsInAMark)
{
    // Repeats one line the given number of times; 0 gives empty notes, which the last case below
    // needs.
    const auto release = [](std::int64_t build, int lines, const QString& line = QStringLiteral("- item")) {
        QStringList notes;
        for (int index = 0; index < lines; ++index) {
            notes << line;
        }
        return UpdateGate::Release{QStringLiteral("1.") + QString::number(build), build, std::nullopt, false,
                                   notes.join(u'\n')};
    };
    // The line limit is one budget for the whole screen and not per release, while the character
    // limit applies to each line.
    const ReleaseNotesBounds bounds{.maxReleases = 3, .maxLines = 10, .maxLineCharacters = 20};
    // The emoji takes two UTF-16 units, here the 20th and 21st, so a plain cut at 20 would split
    // it in half.
    const QString surrogates = QString(19, u'a') + QStringLiteral("😀") + QStringLiteral("tail");
    // In the third case 8 lines leave 2 of the 10, so the second release shows 2 of its 5 and the
    // third is not shown at all. In the last case the budget is used up exactly, yet the release
    // with blank notes still appears and nothing counts as cut.
    const struct {
        const char* name;
        std::vector<UpdateGate::Release> releases;
        std::vector<std::size_t> lines;  // per release shown
        bool cut;
    } cases[] = {
        {"within every bound", {release(33, 4), release(32, 6)}, {4, 6}, false},
        {"too many lines in one release", {release(33, 200'000)}, {10}, true},
        {"lines run out in a later release", {release(33, 8), release(32, 5), release(31, 1)}, {8, 2}, true},
        {"too many releases", {release(35, 1), release(34, 1), release(33, 1), release(32, 1)}, {1, 1, 1}, true},
        {"blank notes take no line", {release(33, 10), release(32, 0)}, {10, 0}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const UpdateGate::Required required{
            .latestVersion = QStringLiteral("1.35"), .latestBuild = 35, .minimumBuild = 30, .releases = c.releases};
        const RequiredUpdateScreen screen =
            presentRequiredUpdate(required, QStringLiteral("1.2 (27)"), QStringLiteral("en_US"), {}, bounds);
        std::vector<std::size_t> shown;
        for (const ReleaseBlock& block : screen.releases) {
            shown.push_back(block.lines.size());
        }
        EXPECT_EQ(shown, c.lines);
        EXPECT_EQ(screen.notesCut, c.cut);
    }
    // A long line keeps its beginning, never half a character, and the mark.
    const UpdateGate::Required longLine{.latestVersion = QStringLiteral("1.3"),
                                        .latestBuild = 31,
                                        .minimumBuild = 30,
                                        .releases = {release(31, 1, surrogates)}};
    const RequiredUpdateScreen screen =
        presentRequiredUpdate(longLine, QStringLiteral("1.2 (27)"), QStringLiteral("en_US"), {}, bounds);
    ASSERT_EQ(screen.releases.size(), 1u);
    ASSERT_EQ(screen.releases[0].lines.size(), 1u);
    // The cut moves back to 19 characters so as not to split the emoji, and the mark is added on
    // top of the limit.
    EXPECT_EQ(screen.releases[0].lines[0].text, QString(19, u'a') + notesCutMark);
}

TEST(RequiredUpdateScreenTexts, UpdateActionAndDeferralDuringATest)
{
    const QUrl https(QStringLiteral("https://example.com/get"));
    const QUrl http(QStringLiteral("http://example.com/get"));
    using Kind = UpdateAction::Kind;
    // With a true first argument the updater is used and the download address is ignored, whether
    // there is one or not.
    EXPECT_EQ(updateAction(true, https).kind, Kind::checkForUpdates);
    EXPECT_EQ(updateAction(true, std::nullopt).kind, Kind::checkForUpdates);
    EXPECT_EQ(updateAction(false, https).kind, Kind::openDownload);
    EXPECT_EQ(updateAction(false, https).url, https);
    // Only an https address is opened; http and file addresses lead to no action, just like a
    // missing one.
    EXPECT_EQ(updateAction(false, http).kind, Kind::nothing);
    EXPECT_EQ(updateAction(false, QUrl(QStringLiteral("file:///etc/passwd"))).kind, Kind::nothing);
    EXPECT_EQ(updateAction(false, std::nullopt).kind, Kind::nothing);

    // The screen needs the first argument to be true and the second to be false: a required update
    // is held back while the second is true.
    EXPECT_TRUE(showsRequiredUpdateScreen(true, false));
    EXPECT_FALSE(showsRequiredUpdateScreen(true, true));
    EXPECT_FALSE(showsRequiredUpdateScreen(false, false));
    // Shares the prefix of the gate's own log lines, so that one search finds them all.
    EXPECT_TRUE(requiredUpdateDeferredLogLine().startsWith(QStringLiteral("UpdateGate: ")));
}

}  // namespace
