// The application's web client against a real local HTTPS server that
// misbehaves: every exchange ends within its deadline and no answer body
// passes its limit, whatever the server sends.

#include <gtest/gtest.h>

#include <QBuffer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <optional>

#include "CoreApplication.h"
#include "LocalHttpsServer.h"
#include "web/WebClient.h"
#include "QStringPrinter.h"

using namespace std::chrono_literals;
using Behaviour = LocalHttpsServer::Response::Behaviour;

namespace {

// Each test gets its own server and client, since GoogleTest builds a new fixture object per test.
// A test scripts the server with `setHandler`, adjusts a `request()` and passes it to `exchange`,
// which turns the callback-style `send` into a call that blocks.
class WebClientGuards : public ::testing::Test {
protected:
    // Runs once, before any fixture is built, so the application object exists before the server,
    // the client and the event loops.
    static void SetUpTestSuite() { ensureCoreApplication(); }

    // Sends the request and waits for its completion, at most `patience`.
    std::optional<WebResponse> exchange(const WebRequest& request, std::chrono::milliseconds patience = 10s)
    {
        std::optional<WebResponse> response;
        QEventLoop loop;
        client.send(request, [&](WebResponse answer) {
            response = std::move(answer);
            loop.quit();
        });
        // With the loop as context object, the timer dies with it and cannot fire into a loop that
        // is gone.
        QTimer::singleShot(patience, &loop, &QEventLoop::quit);
        // If `send` completes at once, `quit` has come before `exec` and has no effect; entering
        // the loop then would wait out the whole patience.
        if (!response) {
            loop.exec();
        }
        // Still empty when the patience ran out first.
        return response;
    }

    WebRequest request() const { return WebRequest{.url = server.url(QStringLiteral("/answer"))}; }

    LocalHttpsServer server;
    // Declared after the server, so it is destroyed while the server still exists.
    NetworkWebClient client{LocalHttpsServer::tlsConfiguration()};
};

TEST_F(WebClientGuards, HostileAnswersEndAsTransportFailuresWithinTheirBounds)
{
    const QString timedOut = QStringLiteral("The request timed out.");
    const QString tooLarge = QStringLiteral("The answer was larger than allowed.");
    // The drip would need 400 × 50 ms = 20 s, far beyond its 600 ms. The other cases allow 60 s,
    // longer than the 10 s patience, so only the size limit can end them in time.
    const struct {
        const char* name;
        LocalHttpsServer::Response response;
        std::chrono::milliseconds timeout;
        QString failure;
    } cases[] = {
        // A byte every 50 ms never trips the idle time-out; the exchange as a
        // whole still ends within it.
        {"drip", {.body = QByteArray(400, 'd'), .behaviour = Behaviour::drip, .dripInterval = 50ms}, 600ms, timedOut},
        {"endless body", {.behaviour = Behaviour::flood}, 60s, tooLarge},
        {"body above the limit", {.body = QByteArray(WebRequest::defaultMaxBodyBytes + 1, 'b')}, 60s, tooLarge},
        // Announces more than the limit, then sends almost nothing.
        {"announced length above the limit",
         {.body = QByteArray(WebRequest::defaultMaxBodyBytes + 1, 'b'),
          .behaviour = Behaviour::drip,
          .dripInterval = 1s},
         60s,
         tooLarge},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.setHandler([&c](const LocalHttpsServer::Request&) { return c.response; });
        WebRequest bounded = request();
        bounded.timeout = c.timeout;
        QElapsedTimer clock;
        clock.start();
        const std::optional<WebResponse> response = exchange(bounded);
        // Must stop the test here, because the checks below dereference the response.
        ASSERT_TRUE(response) << "no end within 10 s";
        EXPECT_LT(clock.elapsed(), 5'000);
        EXPECT_FALSE(response->isHTTPResponse());
        EXPECT_EQ(response->errorDescription, c.failure);
        // Bytes received before the failure must not surface as a partial body.
        EXPECT_TRUE(response->body.isEmpty());
    }
}

TEST_F(WebClientGuards, ABodyUpToItsLimitIsTheAnswer)
{
    const QByteArray body(1000, 'a');
    server.setHandler([&](const LocalHttpsServer::Request&) { return LocalHttpsServer::Response{.body = body}; });
    // The limit is inclusive: 1000 bytes pass a limit of 1000 and fail one of 999, with an empty
    // body rather than the first 999 bytes.
    for (const auto& [limit, accepted] : {std::pair{1000, true}, std::pair{999, false}}) {
        SCOPED_TRACE(limit);
        WebRequest bounded = request();
        bounded.maxBodyBytes = limit;
        const std::optional<WebResponse> response = exchange(bounded);
        ASSERT_TRUE(response);
        EXPECT_EQ(response->isHTTPResponse(), accepted);
        EXPECT_EQ(response->body, accepted ? body : QByteArray());
    }
}

TEST_F(WebClientGuards, ABodySinkReceivesTheBodyAsItArrives)
{
    // 3,145,731 bytes; the distinct tail shows that the last ones arrive, in order.
    const QByteArray body = QByteArray(qsizetype{3} * 1024 * 1024, 'z') + "end";
    server.setHandler([&](const LocalHttpsServer::Request&) { return LocalHttpsServer::Response{.body = body}; });
    QBuffer sink;
    sink.open(QIODevice::WriteOnly);
    WebRequest download = request();
    // Exactly the body's size, so the test doesn't depend on the default limit.
    download.maxBodyBytes = body.size();
    download.bodySink = &sink;
    const std::optional<WebResponse> response = exchange(download);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->statusCode, 200);
    EXPECT_TRUE(response->body.isEmpty());
    EXPECT_EQ(sink.data(), body);

    // A sink that refuses the bytes ends the exchange.
    QBuffer closed;
    // Never opened, so writes to it fail; the rest of the request is unchanged, leaving the sink
    // as the only cause.
    download.bodySink = &closed;
    const std::optional<WebResponse> refused = exchange(download);
    ASSERT_TRUE(refused);
    EXPECT_FALSE(refused->isHTTPResponse());
    EXPECT_EQ(refused->errorDescription, QStringLiteral("The answer could not be stored."));
}

}  // namespace
