// Score publishing against a real HTTP server on the loopback interface,
// through the application's network client: the score check, the status
// question, the publication, the compressed samples upload and the claim page.

#include <gtest/gtest.h>

#include "CoreApplication.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <zlib.h>

#include <cmath>
#include <limits>
#include <memory>

#include "LocalHttpServer.h"
#include "RecordingWorkspace.h"
#include "ReportTestData.h"
#include "history/StabilityScore.h"
#include "reports/ReportScore.h"
#include "reports/ScoreService.h"
#include "web/WebClient.h"
#include "QStringPrinter.h"

using namespace ReportTestData;

namespace {

// The application's client, counting the replies whose completions have run.
class CountingWebClient final : public WebClient {
public:
    // The count goes up after the wrapped completion has returned, so a test that sees a new value
    // in `completed` also sees the state changes that completion made. The callback captures
    // `this`, so the client has to outlive any request still in flight.
    void send(const WebRequest& request, Completion completion) override
    {
        inner_.send(request, [this, completion = std::move(completion)](WebResponse response) {
            completion(std::move(response));
            ++completed;
        });
    }
    // A running total since the fixture was built that no test resets. A literal passed to
    // waitForReplies therefore includes the reply to the initial check.
    int completed = 0;

private:
    NetworkWebClient inner_;
};

// Window bits of -15 make zlib expect bare DEFLATE data with neither header nor checksum. Failure
// and a stream holding no data both come back as an empty array, so callers that expect content
// test for emptiness first.
QByteArray inflateRaw(const QByteArray& bytes)
{
    // Zeroing the structure leaves the allocator fields null, which selects zlib's default
    // allocator; inflateInit2 reads those fields.
    z_stream stream{};
    if (inflateInit2(&stream, -15) != Z_OK) {
        return {};
    }
    QByteArray output;
    char buffer[65536];
    // zlib declares its input pointer non-const, though inflate only reads from it; the cast does
    // not lead to a write into the shared QByteArray.
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.constData()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    int status = Z_OK;
    // Each pass hands inflate a fresh 64 KiB window: 100000 bytes of text come out as 65536 and
    // then 34464. Truncated input ends the loop as well, because inflate reports a buffer error
    // once it can make no progress.
    while (status == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef*>(buffer);
        stream.avail_out = sizeof buffer;
        status = inflate(&stream, Z_NO_FLUSH);
        output.append(buffer, static_cast<qsizetype>(sizeof buffer - stream.avail_out));
    }
    inflateEnd(&stream);
    // Partial output is dropped unless the end marker was reached, so a cut or damaged stream
    // cannot pass for a shorter valid one.
    return status == Z_STREAM_END ? output : QByteArray();
}

// Text that is not JSON, or whose top level is not an object, becomes an empty object; the
// caller's key comparisons then fail instead of crashing.
QJsonObject object(const QByteArray& body)
{
    return QJsonDocument::fromJson(body).object();
}

// Each test gets its own server, client and workspace with a set of replies that lets a
// publication succeed. Tests change one reply, or `data`, before calling make() or checked(), and
// then compare the view's state with what the server and the workspace recorded.
class ScorePublishing : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ensureCoreApplication(); }

    ScorePublishing()
    {
        // A sample with few readings, placed between two full ones, shows how absent values are
        // written. The frequencies of its second cluster are the ones expected later under
        // pClusterFreqs.
        MetricSample bare = at(2, "Reduced");
        bare.cpuClusters = {cluster(true, {1.0}), cluster(false, {3.0, 3.1})};
        // The fractional duration is deliberate: 59.9 has to be published as 59, which tells
        // truncation from rounding.
        data = report({fullSample(1), bare, fullSample(3)}, 59.9);
        // With the GPU core count absent, both request bodies have to carry an explicit null for
        // it.
        data.profile.gpuCoreCount.reset();
        // These defaults describe a score that is not online, a service that is up and a
        // publication that is accepted. The id 42 in the third reply has to agree with the path in
        // the fourth, since the upload address is built from it.
        server.setReply("/api/v1/scores/check", 200, "{}");
        server.setReply("/api/v1/status", 200, R"({"maintenance":false})");
        server.setReply("/api/v1/scores", 201, R"({"claim_url":"https://scores.example/claim/abc","id":42})");
        server.setReply("/api/v1/scores/42/samples", 200, "{}");
    }

    // The view receives bare pointers to the fixture's client and workspace, so the fixture keeps
    // ownership and has to stay alive while they are in use.
    std::unique_ptr<ReportScore> make(bool allowLoopback = false)
    {
        return std::make_unique<ReportScore>(
            data, ReportScore::Services{.webClient = &client,
                                        .webServiceBaseURL = server.baseURL(),
                                        .workspace = &workspace,
                                        .modelLookup =
                                            [](const QString&) {
                                                // The lookup ignores the identifier and returns one
                                                // fixed name. Finding that name in the publication
                                                // shows that the body uses the lookup's result and
                                                // not the raw identifier from the profile.
                                                return std::optional<MacModelEntry>(MacModelEntry{
                                                    .name = QStringLiteral("MacBook Pro (16-inch, 2023)")});
                                            },
                                        .allowLoopbackHTTPForTesting = allowLoopback});
    }

    // Runs the event loop until `replies` replies have been handled and the
    // turns queued after them have run.
    void waitForReplies(int replies)
    {
        QElapsedTimer clock;
        clock.start();
        // The requests advance while this thread turns its event loop, so sleeping here would
        // stall them. The ten-second limit turns a lost reply into a failed expectation instead of
        // a hang.
        while (client.completed < replies && clock.elapsed() < 10'000) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        }
        // Equality also catches more replies than expected. The fatal assertion leaves just this
        // helper, so the calling test carries on with its own checks.
        ASSERT_EQ(client.completed, replies) << "replies handled";
        QCoreApplication::processEvents();
    }

    // A checked report view, ready to publish.
    std::unique_ptr<ReportScore> checked(bool allowLoopback = false)
    {
        auto score = make(allowLoopback);
        score->checkScoreStatus();
        // One reply is expected on top of the current total. No other request may be pending at
        // this point, because its reply would satisfy the count in place of the check's.
        waitForReplies(client.completed + 1);
        return score;
    }

    // Presses the publish button and waits for the given number of replies.
    void publishAndWait(ReportScore& score, int replies)
    {
        // The baseline is read before the press, so whatever completes from the press onwards is
        // counted.
        const int before = client.completed;
        score.publishButtonAction();
        waitForReplies(before + replies);
    }

    // Gives method and target in the order the server recorded them, so one comparison covers both
    // which requests were made and their sequence.
    std::vector<QByteArray> targets() const
    {
        std::vector<QByteArray> result;
        for (const auto& request : server.requests) {
            result.push_back(request.method + ' ' + request.target);
        }
        return result;
    }

    ReportData data;
    // Members are destroyed in reverse order of declaration, so the client goes away before the
    // server it talks to.
    LocalHttpServer server;
    CountingWebClient client;
    RecordingWorkspace workspace;
};

}  // namespace

TEST_F(ScorePublishing, CheckRepliesDecideTheButton)
{
    // The check counts as done once the body is a JSON object, whatever the HTTP status. Online
    // needs the JSON value true, not the string "true". The address is judged separately: it is
    // kept when it is https with a host, even in the row where `found` is a string, which
    // therefore ends with an address but still offers to publish.
    const struct {
        const char* body;
        int status;
        bool done;
        bool online;
        std::optional<QString> url;
    } cases[] = {
        {"[1,2]", 200, false, false, std::nullopt},
        {"not json", 200, false, false, std::nullopt},
        {"{}", 404, true, false, std::nullopt},  // the status is not looked at
        {R"({"found":true,"url":"https://scores.example/s/1"})", 200, true, true, "https://scores.example/s/1"},
        {R"({"found":true})", 200, true, true, std::nullopt},
        {R"({"found":"true","url":"https://scores.example/s/1"})", 200, true, false, "https://scores.example/s/1"},
        {R"({"found":true,"url":"file:///etc/passwd"})", 200, true, true, std::nullopt},
        {R"({"found":true,"url":"http://scores.example/s/1"})", 200, true, true, std::nullopt},
        {R"({"found":true,"url":"https:///nohost"})", 200, true, true, std::nullopt},
        {R"({"found":true,"url":42})", 200, true, true, std::nullopt},
    };
    for (const auto& c : cases) {
        server.setReply("/api/v1/scores/check", c.status, c.body);
        auto score = checked();
        const ScoreViewState& state = score->state();
        EXPECT_EQ(state.scoreCheckDone, c.done) << c.body;
        EXPECT_EQ(state.scoreIsOnline, c.online) << c.body;
        EXPECT_EQ(state.scoreURL, c.url) << c.body;
        EXPECT_EQ(score->statusSlot() == ReportScore::StatusSlot::publishButton, c.done) << c.body;
        // Title, tint and symbol are compared just for rows that show the button; with the check
        // not done, the slot holds something else and they have no visible meaning.
        if (c.done) {
            EXPECT_EQ(score->publishButtonTitle(), c.online ? "View Online" : "Publish & View Online") << c.body;
            EXPECT_EQ(score->publishButtonTint(), c.online ? ColorRole::blue : ColorRole::orange) << c.body;
            EXPECT_EQ(score->publishButtonSymbol(), c.online ? "safari" : "arrow.up.circle") << c.body;
        }
    }
    // The first recorded request belongs to the first row. A plain GET without a body should
    // announce no content type, and the check carries no credentials.
    ASSERT_FALSE(server.requests.empty());
    const auto& request = server.requests.front();
    EXPECT_EQ(request.method, QByteArray("GET"));
    EXPECT_EQ(request.target, "/api/v1/scores/check?test_id=" + testID().toLatin1());
    EXPECT_FALSE(request.headers.contains("content-type"));
    EXPECT_FALSE(request.headers.contains("authorization"));
}

TEST_F(ScorePublishing, NoRequestWithoutACompletedTestAndAValidIdentifier)
{
    // Each entry breaks one rule for a test identifier: missing, empty, upper case, one character
    // short, one too long, a letter just past the hexadecimal digits, and an ampersand, which
    // would start a new parameter in the query string.
    const std::optional<QString> identifiers[] = {
        std::nullopt,
        QString(),
        testID().toUpper(),
        testID().left(63),
        testID() + QLatin1Char('0'),
        QString(testID()).replace(0, 1, QStringLiteral("g")),
        QString(testID()).replace(0, 1, QStringLiteral("&")),
    };
    for (const auto& identifier : identifiers) {
        data.testID = identifier;
        auto score = make();
        // Both entry points are called because each has to refuse by itself; a press must not
        // depend on an earlier check having been refused.
        score->checkScoreStatus();
        score->publishButtonAction();
        EXPECT_EQ(score->statusSlot(), ReportScore::StatusSlot::nothing);
        EXPECT_FALSE(score->testID());
    }
    // Here the identifier is valid again and the test run is incomplete. The slot then says
    // interrupted instead of staying empty, and still nothing is sent.
    data.testID = testID();
    data.completed = false;
    auto interrupted = make();
    interrupted->checkScoreStatus();
    interrupted->publishButtonAction();
    EXPECT_EQ(interrupted->statusSlot(), ReportScore::StatusSlot::interrupted);
    // A turn of the event loop gives a request that was queued by mistake the chance to start
    // before the server's list is found empty.
    QCoreApplication::processEvents();
    EXPECT_TRUE(server.requests.empty());
    EXPECT_EQ(client.completed, 0);
}

TEST_F(ScorePublishing, UnreachableServiceShowsNoButton)
{
    // The services are built by hand because the base address differs from the fixture's. A
    // refused connection still runs the completion, which is why one reply can be awaited.
    auto score = std::make_unique<ReportScore>(
        data, ReportScore::Services{
                  .webClient = &client, .webServiceBaseURL = LocalHttpServer::refusingURL(), .workspace = &workspace});
    score->checkScoreStatus();
    waitForReplies(1);
    EXPECT_EQ(score->statusSlot(), ReportScore::StatusSlot::nothing);
}

TEST_F(ScorePublishing, OversizedRepliesAreFailures)
{
    // Valid JSON objects, padded far beyond what the service ever answers.
    const auto padded = [](const QByteArray& members) {
        // The members in front of the padding would be accepted on their own, so the 8 MiB size is
        // the one reason left for a refusal.
        return "{" + members + R"(,"padding":")" + QByteArray(qsizetype{8} * 1024 * 1024, 'x') + "\"}";
    };
    server.setReply("/api/v1/scores/check", 200, padded(R"("found":true,"url":"https://scores.example/s/1")"));
    auto unchecked = checked();
    EXPECT_FALSE(unchecked->state().scoreCheckDone);
    EXPECT_EQ(unchecked->statusSlot(), ReportScore::StatusSlot::nothing);

    server.setReply("/api/v1/scores/check", 200, "{}");
    server.setReply("/api/v1/scores", 201, padded(R"("claim_url":"https://scores.example/claim/abc","id":42)"));
    auto score = checked();
    // The two replies are the status answer and the oversized publication answer. No upload
    // follows, and the view has to leave its submitting state again.
    publishAndWait(*score, 2);
    EXPECT_TRUE(workspace.opened.isEmpty());
    EXPECT_FALSE(score->state().scoreIsOnline);
    EXPECT_FALSE(score->state().isSubmitting);
}

TEST_F(ScorePublishing, AcceptedPublicationUploadsTheSamplesAndOpensTheClaimPage)
{
    auto score = checked();
    // The expectations after this press run before the event loop turns, so they prove that the
    // button is disabled and retitled by the press itself and not by a reply.
    score->publishButtonAction();
    EXPECT_TRUE(score->state().isSubmitting);
    EXPECT_EQ(score->publishButtonTitle(), QStringLiteral("Publishing..."));
    EXPECT_FALSE(score->publishButtonEnabled());
    // The total of four is the check made by checked() plus the status, publication and upload
    // replies.
    waitForReplies(4);

    // The order matters: the status answer can stop the publication, and the upload path needs the
    // id from the publication's answer.
    EXPECT_EQ(targets(),
              (std::vector<QByteArray>{"GET /api/v1/scores/check?test_id=" + testID().toLatin1(), "GET /api/v1/status",
                                       "POST /api/v1/scores", "POST /api/v1/scores/42/samples"}));
    const auto& publication = server.requests[2];
    EXPECT_EQ(publication.headers.value("content-type"), QByteArray("application/json"));
    const QJsonObject body = object(publication.body);
    // QJsonObject returns its keys sorted, so the expected list is alphabetical, and equality also
    // rules out additional members.
    EXPECT_EQ(body.keys(), QStringList({"chip", "completed", "duration_seconds", "metadata", "model_name", "score",
                                        "stability_pct", "test_id"}));
    EXPECT_EQ(body.value("chip").toString(), QStringLiteral("M2 Max"));
    EXPECT_EQ(body.value("model_name").toString(), QStringLiteral("MacBook Pro (16-inch, 2023)"));
    EXPECT_EQ(body.value("score").toDouble(), overallStabilityPercent(data.samples));
    EXPECT_EQ(body.value("stability_pct"), body.value("score"));
    // toInteger gives its default for a number that is not whole, so sending 59.9 unchanged would
    // show up as -1.
    EXPECT_EQ(body.value("duration_seconds").toInteger(-1), 59);
    EXPECT_EQ(body.value("test_id").toString(), testID());
    EXPECT_EQ(body.value("completed"), QJsonValue(true));
    const QJsonObject metadata = body.value("metadata").toObject();
    EXPECT_EQ(metadata.value("sample_count").toInt(), 3);
    // A missing key would read as undefined, which differs from null; this demands that the member
    // is present with a null value.
    EXPECT_EQ(metadata.value("gpu_cores"), QJsonValue(QJsonValue::Null));
    EXPECT_EQ(metadata.value("ne_cores").toInt(), 16);
    EXPECT_EQ(metadata.value("cpu_cores").toInt(), 12);
    EXPECT_EQ(metadata.value("os").toString(), data.profile.operatingSystem);
    EXPECT_EQ(metadata.value("sensors").toObject().value("missing").toArray(), QJsonArray({"cpu_freq"}));

    const auto& upload = server.requests[3];
    EXPECT_EQ(upload.headers.value("content-encoding"), QByteArray("deflate"));
    EXPECT_EQ(upload.headers.value("content-type"), QByteArray("application/json"));
    // Although the header says deflate, the body has no zlib wrapper, hence the raw decoder.
    const QByteArray json = inflateRaw(upload.body);
    ASSERT_FALSE(json.isEmpty()) << "a raw DEFLATE stream";
    EXPECT_EQ(json, *ScoreService::samplesBody(data));
    const QJsonObject samples = object(json);
    const QJsonArray list = samples.value("samples").toArray();
    ASSERT_EQ(list.size(), 3);
    // The full sample has 16 members and the sparse one six: readings a sample lacks are left out
    // of it, whereas the profile writes an absent core count as null.
    EXPECT_EQ(list[0].toObject().keys().size(), 16);
    EXPECT_EQ(list[1].toObject().keys(),
              QStringList({"cpuPct", "eClusterFreqs", "elapsed", "gpuPct", "pClusterFreqs", "thermalState"}));
    EXPECT_EQ(list[1].toObject().value("pClusterFreqs").toArray(), QJsonArray({3.0, 3.1}));
    const QJsonObject profile = samples.value("profile").toObject();
    // The upload keeps the full chip name and the raw model identifier, while the publication
    // sends the name without "Apple " and the looked-up model name.
    EXPECT_EQ(profile.value("chip").toString(), QStringLiteral("Apple M2 Max"));
    EXPECT_EQ(profile.value("modelName").toString(), QStringLiteral("Mac14,6"));
    EXPECT_EQ(profile.value("gpuCoreCount"), QJsonValue(QJsonValue::Null));

    EXPECT_EQ(workspace.opened, QStringList({"https://scores.example/claim/abc"}));
    EXPECT_TRUE(score->state().scoreIsOnline);
    EXPECT_EQ(score->state().scoreURL, QStringLiteral("https://scores.example/claim/abc"));
    EXPECT_FALSE(score->state().isSubmitting);
    EXPECT_EQ(score->publishButtonTitle(), QStringLiteral("View Online"));

    // Online with a usable address: the press opens it and sends nothing.
    score->publishButtonAction();
    EXPECT_EQ(workspace.opened.size(), 2);
    EXPECT_EQ(server.requests.size(), 4u);
}

TEST_F(ScorePublishing, PublicationRepliesAndScoreIdentifiers)
{
    // Acceptance needs status 200 or 201 and an https claim address. The upload additionally needs
    // a whole numeric id: 42.0 equals 42 and passes, while "42", 42.5 or no id still opens the
    // page but leaves the samples unsent.
    const struct {
        int status;
        const char* body;
        bool accepted;
        bool upload;
    } cases[] = {
        {200, R"({"claim_url":"https://scores.example/c","id":42})", true, true},
        {201, R"({"claim_url":"https://scores.example/c","id":42.0})", true, true},
        {200, R"({"claim_url":"https://scores.example/c","id":"42"})", true, false},
        {200, R"({"claim_url":"https://scores.example/c"})", true, false},
        {200, R"({"claim_url":"https://scores.example/c","id":42.5})", true, false},
        {202, R"({"claim_url":"https://scores.example/c","id":42})", false, false},
        {204, "", false, false},
        {500, R"({"claim_url":"https://scores.example/c","id":42})", false, false},
        {200, "[]", false, false},
        {200, R"({"claim_url":"not a url at all"})", false, false},
        {200, R"({"claim_url":"file:///etc/passwd","id":42})", false, false},
        {200, R"({"claim_url":"http://scores.example/c","id":42})", false, false},
        {200, R"({"claim_url":42})", false, false},
    };
    for (const auto& c : cases) {
        // The request and address lists grow across rows, so they are emptied for each one. The
        // reply counter needs no reset because publishAndWait works with differences.
        server.requests.clear();
        workspace.opened.clear();
        server.setReply("/api/v1/scores", c.status, c.body);
        auto score = checked();
        // Status and publication make two replies and an upload adds a third. The request count
        // below is one higher since it includes the check.
        publishAndWait(*score, c.upload ? 3 : 2);
        EXPECT_EQ(server.requests.size(), c.upload ? 4u : 3u) << c.body;
        EXPECT_EQ(workspace.opened, c.accepted ? QStringList({"https://scores.example/c"}) : QStringList()) << c.body;
        EXPECT_EQ(score->state().scoreIsOnline, c.accepted) << c.body;
        EXPECT_FALSE(score->state().isSubmitting) << c.body;
        EXPECT_EQ(score->publishButtonTitle(), c.accepted ? "View Online" : "Publish & View Online") << c.body;
    }
}

TEST_F(ScorePublishing, LoopbackClaimPagesOnlyThroughTheTestHook)
{
    // The claim page lies on the test server itself, so it is a loopback address that openableURL
    // refuses unless the hook is set.
    const QByteArray claim = (server.baseURL().toString() + QStringLiteral("/claim/7")).toUtf8();
    server.setReply("/api/v1/scores", 200, R"({"claim_url":")" + claim + R"("})");
    for (bool allowed : {false, true}) {
        workspace.opened.clear();
        auto score = checked(allowed);
        // Two replies arrive in both rounds, since the address is judged after the publication was
        // answered and the reply has no id to upload under.
        publishAndWait(*score, 2);
        EXPECT_EQ(workspace.opened, allowed ? QStringList({QString::fromUtf8(claim)}) : QStringList()) << allowed;
    }
}

TEST_F(ScorePublishing, MaintenanceStopsThePublicationAndOtherStatusRepliesDoNot)
{
    // The body decides and the status code does not: a 503 carrying true stops the publication,
    // and so does a 200. The string "true", text that is not JSON and an empty 404 let it proceed,
    // so a broken status answer does not block publishing.
    const struct {
        int status;
        const char* body;
        bool maintenance;
    } cases[] = {
        {200, R"({"maintenance":true})", true},
        {503, R"({"maintenance":true})", true},
        {200, R"({"maintenance":false})", false},
        {200, "{}", false},
        {200, R"({"maintenance":"true"})", false},
        {200, "maintenance", false},
        {404, "", false},
    };
    for (const auto& c : cases) {
        server.requests.clear();
        server.setReply("/api/v1/status", c.status, c.body);
        auto score = checked();
        publishAndWait(*score, c.maintenance ? 1 : 3);
        EXPECT_EQ(score->state().showMaintenanceAlert, c.maintenance) << c.body;
        EXPECT_EQ(server.requests.size(), c.maintenance ? 2u : 4u) << c.body;
        EXPECT_FALSE(score->state().isSubmitting) << c.body;
        EXPECT_EQ(score->state().scoreIsOnline, !c.maintenance) << c.body;
        // Dismissing is also called in rows where no alert is up, and has to leave the flag false
        // there too.
        score->dismissMaintenanceAlert();
        EXPECT_FALSE(score->state().showMaintenanceAlert);
    }
}

TEST_F(ScorePublishing, FoundWithoutAnAddressPublishesAgain)
{
    // The score is known to be online but there is no address to open, so the press falls through
    // to a full publication that obtains a claim address.
    server.setReply("/api/v1/scores/check", 200, R"({"found":true})");
    auto score = checked();
    EXPECT_EQ(score->publishButtonTitle(), QStringLiteral("View Online"));
    score->publishButtonAction();
    EXPECT_EQ(score->publishButtonTitle(), QStringLiteral("Publishing..."));
    waitForReplies(4);
    EXPECT_EQ(workspace.opened, QStringList({"https://scores.example/claim/abc"}));
}

TEST_F(ScorePublishing, DoublePressSendsOnePublication)
{
    auto score = checked();
    score->publishButtonAction();
    // The second press comes before any reply has been handled, while the submitting state set by
    // the first is still in force, and is therefore ignored.
    score->publishButtonAction();
    waitForReplies(4);
    QCoreApplication::processEvents();
    int publications = 0;
    for (const auto& request : server.requests) {
        // Comparing the whole target leaves out the samples upload, which shares the same
        // beginning.
        publications += request.target == "/api/v1/scores" ? 1 : 0;
    }
    EXPECT_EQ(publications, 1);
    EXPECT_EQ(workspace.opened.size(), 1);
}

TEST_F(ScorePublishing, PublicationOutlivingItsWindowStillOpensThePageAndWritesNoState)
{
    auto score = checked();
    int changes = 0;
    QObject::connect(score.get(), &ReportScore::stateChanged, [&] { ++changes; });
    score->publishButtonAction();
    // Signals caused by the press itself are discarded, so the count covers what happens after the
    // view is gone.
    changes = 0;
    // The chain of requests must hold no dependency on the view: the replies still arrive through
    // the fixture's client, and the page opens through its workspace.
    score.reset();  // the window closes while the publication runs
    waitForReplies(4);
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(workspace.opened, QStringList({"https://scores.example/claim/abc"}));
    EXPECT_EQ(server.requests.size(), 4u);
}

TEST_F(ScorePublishing, NumbersThatAreNotFiniteAreNeverSent)
{
    // JSON has no notation for NaN, so the publication body cannot be built. That comes to light
    // after the status answer, and the view then has to return to its idle state.
    data.summary.peakCPUUsagePercent = std::numeric_limits<double>::quiet_NaN();
    auto score = checked();
    score->publishButtonAction();
    waitForReplies(2);  // the check and the status question
    QCoreApplication::processEvents();
    EXPECT_EQ(server.requests.size(), 2u);
    EXPECT_FALSE(score->state().isSubmitting);
    EXPECT_FALSE(score->state().scoreIsOnline);

    // A fresh report removes the NaN, so each refusal below comes from the one value changed just
    // before it.
    data = report({fullSample(1)});
    data.summary.displayDurationSeconds = std::numeric_limits<double>::infinity();
    EXPECT_FALSE(ScoreService::publicationBody(data, testID(), "m", 90));
    // 1e30 is finite but far above the largest 64-bit integer, about 9.2e18, so it cannot become a
    // whole number of seconds.
    data.summary.displayDurationSeconds = 1e30;
    EXPECT_FALSE(ScoreService::publicationBody(data, testID(), "m", 90));
    data.summary.displayDurationSeconds = 60;
    EXPECT_FALSE(ScoreService::publicationBody(data, testID(), "m", std::nan("")));
    // With 60 seconds and a score of 90 the same call succeeds, which confirms that nothing else
    // in the report caused the refusals.
    EXPECT_TRUE(ScoreService::publicationBody(data, testID(), "m", 90));

    // A sample that cannot be written: no upload, the page still opens.
    data.samples[0].cpuPowerWatts = std::numeric_limits<double>::infinity();
    EXPECT_FALSE(ScoreService::samplesBody(data));
    server.requests.clear();
    workspace.opened.clear();
    auto second = checked();
    // The infinite power value affects the samples body and not the publication, so status and
    // publication are answered and the upload is skipped.
    publishAndWait(*second, 2);
    EXPECT_EQ(server.requests.size(), 3u);
    EXPECT_EQ(workspace.opened.size(), 1);
}

TEST(ScoreServiceTest, OpenableAddressesAndIdentifiers)
{
    const struct {
        const char* url;
        bool plain;
        bool withLoopback;
    } cases[] = {
        {"https://scores.example/c/1", true, true},
        {"HTTPS://scores.example/c", true, true},
        {"http://scores.example/c", false, false},
        {"http://127.0.0.1:8080/c", false, true},
        {"http://[::1]:8080/c", false, true},
        {"http://localhost/c", false, true},
        {"file:///etc/passwd", false, false},
        {"javascript:alert(1)", false, false},
        {"https://", false, false},
        {"not a url", false, false},
        {"ftp://scores.example/c", false, false},
        {"", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ScoreService::openableURL(QString::fromLatin1(c.url), false).has_value(), c.plain) << c.url;
        EXPECT_EQ(ScoreService::openableURL(QString::fromLatin1(c.url), true).has_value(), c.withLoopback) << c.url;
    }
    EXPECT_TRUE(ScoreService::isValidTestID(testID()));
    EXPECT_EQ(ScoreService::samplesPath(42), QStringLiteral("/api/v1/scores/42/samples"));
    // A run of 20000 equal bytes shrinks to under 200, and the different ending shows that the
    // last bytes are flushed into the stream too.
    const QByteArray text = QByteArray(20000, 'x') + "tail";
    const auto compressed = ScoreService::deflateRaw(text);
    ASSERT_TRUE(compressed);
    EXPECT_LT(compressed->size(), 200);
    // 0x78 is the usual first byte of a zlib header with a 32 KiB window, which a bare DEFLATE
    // stream must not start with.
    EXPECT_NE(static_cast<unsigned char>(compressed->at(0)), 0x78) << "no zlib header";
    EXPECT_EQ(inflateRaw(*compressed), text);
    // Empty input still has to produce a stream, since the returned optional is dereferenced here.
    EXPECT_EQ(inflateRaw(*ScoreService::deflateRaw(QByteArray())), QByteArray());
}
