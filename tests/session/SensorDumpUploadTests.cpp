// The sensor-report upload against a real HTTP server on the loopback
// interface, through the application's network client.

#include <gtest/gtest.h>

#include "CoreApplication.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include "AppModelRig.h"
#include "LocalHttpServer.h"
#include "QStringPrinter.h"

namespace {

// Sends sensor reports from the model through NetworkWebClient to an HTTP server inside the test
// process, then checks the flag handed to the callback, the request the server recorded and the
// log lines. The fixture's constructor puts the client and the server's address into the rig;
// submit() makes the model at its first call, so tests that need another address set it before
// that. One test calls the client directly to choose its time-out, and the chip label test builds
// its own rig, server and client for each brand string.
class SensorDumpUpload : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ensureCoreApplication(); }

    SensorDumpUpload()
    {
        rig.webClient = &client;
        rig.webServiceBaseURL = server.baseURL();
    }

    // Sends the dump and waits for the answer.
    bool submit(const QString& dump)
    {
        // Later calls in the same test reuse the model, so requests and log lines add up: four
        // submissions leave four of each.
        if (!rig.model) {
            rig.make();
        }
        // Stays empty until the callback runs, which keeps a refusal (false) apart from no answer
        // at all.
        std::optional<bool> result;
        QEventLoop loop;
        rig.model->submitSensorDump(dump, [&](bool accepted) {
            result = accepted;
            loop.quit();
        });
        // The loop is the timer's context, so a timer still pending when submit() returns goes
        // away with the loop and cannot fire later.
        QTimer::singleShot(10'000, &loop, &QEventLoop::quit);
        // Work the model queued on the rig's scheduler is run by hand here, until the answer is in
        // or nothing is left to run.
        while (!result && rig.scheduler.runPending() > 0) {
        }
        // The answer may already be in. The callback's quit() would then have come before exec()
        // and had no effect, and the loop would run on until the ten-second timer.
        if (!result) {
            loop.exec();
        }
        // Callers that expect false would otherwise pass on a missing answer; this check fails the
        // test in that case.
        EXPECT_TRUE(result) << "no answer";
        return result.value_or(false);
    }

    QStringList dumpLines() const { return rig.linesStartingWith(QStringLiteral("SensorDump: ")); }

    // Destruction runs in reverse: the rig goes first, then the client whose address it holds,
    // then the server.
    LocalHttpServer server;
    NetworkWebClient client;
    AppModelRig rig;
};

}  // namespace

TEST_F(SensorDumpUpload, AcceptedWith200AndLoggedWithTheUtf8ByteCount)
{
    ASSERT_TRUE(server.isListening());
    const QString dump = QStringLiteral("Température: 45 °C ✓\n");
    EXPECT_TRUE(submit(dump));

    ASSERT_EQ(server.requests.size(), 1u);
    const LocalHttpServer::Request& request = server.requests.front();
    EXPECT_EQ(request.method, QByteArray("POST"));
    EXPECT_EQ(request.target, QByteArray("/api/v1/submit-dump"));
    EXPECT_EQ(request.headers.value("content-type"), QByteArray("application/json"));
    EXPECT_FALSE(request.headers.contains("authorization"));
    const QJsonObject body = QJsonDocument::fromJson(request.body).object();
    // QJsonObject gives its keys sorted, so this holds whatever order the body was written in, and
    // an extra key fails it.
    EXPECT_EQ(body.keys(), QStringList({"chip", "dump"}));
    EXPECT_EQ(body.value("chip").toString(), QStringLiteral("Virtual_SoC"));
    EXPECT_EQ(body.value("dump").toString(), dump);
    EXPECT_EQ(dumpLines(), QStringList({"SensorDump: submitted for chip 'Virtual_SoC' (" +
                                        QString::number(dump.toUtf8().size()) + " bytes)"}));
    // Shows that the logged number is bytes and not characters: é and ° take two bytes each and ✓
    // takes three, so 21 UTF-16 units become 25 bytes.
    EXPECT_NE(dump.toUtf8().size(), dump.size());
}

TEST_F(SensorDumpUpload, AnyOtherStatusIsAFailure)
{
    // 201 and 204 are successes in HTTP, yet the upload takes nothing but 200 as accepted.
    for (const int status : {201, 204, 404, 500}) {
        server.setStatus(status);
        EXPECT_FALSE(submit(QString())) << status;
    }
    EXPECT_EQ(server.requests.size(), 4u);
    EXPECT_EQ(server.requests.front().body, QByteArray(R"({"chip":"Virtual_SoC","dump":""})"));
    EXPECT_EQ(dumpLines(), QStringList(4, QStringLiteral("SensorDump: server returned non-200")));
}

TEST_F(SensorDumpUpload, ARefusedConnectionIsATransportFailure)
{
    rig.webServiceBaseURL = LocalHttpServer::refusingURL();
    EXPECT_FALSE(submit(QStringLiteral("dump")));
    const QStringList lines = dumpLines();
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("SensorDump: submission failed: "))) << lines[0].toStdString();
    // The reason after the prefix must not be empty, but its wording is left open.
    EXPECT_GT(lines[0].size(), QStringLiteral("SensorDump: submission failed: ").size());
}

TEST_F(SensorDumpUpload, AServerThatNeverAnswersIsReportedAsATimeOut)
{
    using namespace std::chrono_literals;
    server.setSilent(true);
    std::optional<WebResponse> response;
    QEventLoop loop;
    client.send(WebRequest{.url = server.baseURL().resolved(QUrl(QStringLiteral("/api/v1/submit-dump"))),
                           .method = "POST",
                           .headers = {{"Content-Type", "application/json"}},
                           .body = "{}",
                           .timeout = 200ms},
                [&](WebResponse answer) {
                    response = std::move(answer);
                    loop.quit();
                });
    // Far longer than the 200 ms given to the request, so it ends the wait just when the client's
    // own time-out fails to.
    QTimer::singleShot(10'000, &loop, &QEventLoop::quit);
    loop.exec();
    ASSERT_TRUE(response) << "no answer";
    EXPECT_FALSE(response->isHTTPResponse());
    EXPECT_EQ(response->errorDescription, QStringLiteral("The request timed out."));
    EXPECT_EQ(server.requests.size(), 1u) << "the request arrived and was never answered";
}

TEST_F(SensorDumpUpload, AnOversizedAnswerIsATransportFailure)
{
    // The body of the answer is never read, yet a server must not be able to
    // pour an endless one into the application.
    server.setReply("/api/v1/submit-dump", 200, QByteArray(qsizetype{8} * 1024 * 1024, 'x'));
    // The status is 200, but the 8 MiB body exceeds the client's limit, and that decides the
    // result.
    EXPECT_FALSE(submit(QStringLiteral("dump")));
    EXPECT_EQ(dumpLines(), QStringList({"SensorDump: submission failed: The answer was larger than allowed."}));
}

TEST_F(SensorDumpUpload, AnAddressThatCannotBeMadeSendsNothing)
{
    // The text has neither scheme nor host. The callback must still come with false, since
    // submit() also fails when no answer arrives.
    rig.webServiceBaseURL = QUrl(QStringLiteral("not an address"));
    EXPECT_FALSE(submit(QStringLiteral("dump")));
    EXPECT_TRUE(server.requests.empty());
    EXPECT_TRUE(dumpLines().isEmpty());
}

TEST_F(SensorDumpUpload, TheChipLabelHasUnderscoresForSpacesAndNoMakerName)
{
    for (const auto& [brand, label] : {std::pair{"Apple M2 Max", "M2_Max"}, std::pair{"Some Chip X", "Some_Chip_X"}}) {
        // Hides the fixture's rig: the brand string is set before the model is made, so each row
        // needs a new one. "Apple M2 Max" loses "Apple " and becomes M2_Max, while "Some Chip X"
        // keeps all its words.
        AppModelRig rig;
        rig.sysctl.setString("machdep.cpu.brand_string", brand);
        LocalHttpServer server;
        NetworkWebClient client;
        rig.webClient = &client;
        rig.webServiceBaseURL = server.baseURL();
        AppModel& model = rig.make();
        bool done = false;
        QEventLoop loop;
        model.submitSensorDump(QStringLiteral("x"), [&](bool) {
            done = true;
            loop.quit();
        });
        QTimer::singleShot(10'000, &loop, &QEventLoop::quit);
        if (!done) {
            loop.exec();
        }
        ASSERT_EQ(server.requests.size(), 1u);
        EXPECT_EQ(QJsonDocument::fromJson(server.requests[0].body).object().value("chip").toString(),
                  QString::fromLatin1(label));
    }
}
