#pragma once

// The application's HTTP client for the web service. A request goes out
// asynchronously and its completion runs once, on the thread that sent it
// (the GUI thread), with either the server's HTTP answer, whatever its
// status, or a failure of the transport (no answer: no connection, a
// time-out, a broken TLS session). Qt reports both as reply errors; they are
// told apart here by whether a status line arrived.
//
// Every exchange is bounded, whoever the server is: it ends within a total
// deadline, and an answer body longer than its limit (announced or as it
// arrives) ends it as a failure of the transport. The body is taken as it
// arrives, a little at a time, so memory stays within the limit.

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QIODevice;
class QNetworkAccessManager;

struct WebRequest {
    QUrl url;
    QByteArray method = "GET";
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    // Idle time-out: the longest wait for the next bytes.
    std::chrono::milliseconds timeout{60'000};
    // Total time-out: the whole exchange, answer included, must end within
    // it. Nothing: the idle time-out bounds the whole exchange as well.
    std::optional<std::chrono::milliseconds> deadline;
    // The longest answer body accepted; a longer one ends the exchange as a
    // failure of the transport.
    qint64 maxBodyBytes = defaultMaxBodyBytes;
    // When set, the answer's body is written there as it arrives instead of
    // being kept in WebResponse::body (which stays empty); the caller keeps
    // the device open until the completion has run. A failed write ends the
    // exchange as a failure of the transport.
    QIODevice* bodySink = nullptr;
    // Always asks the server, never a local cache.
    bool ignoreCache = false;

    // The web service's answers are small JSON documents.
    static constexpr qint64 defaultMaxBodyBytes = qint64(1) << 20;
};

struct WebResponse {
    // The HTTP status code when the server answered; nothing when the
    // transport failed.
    std::optional<int> statusCode;
    // The transport's failure, in the platform's words; empty with an answer.
    QString errorDescription;
    QByteArray body;

    bool isHTTPResponse() const { return statusCode.has_value(); }
};

class WebClient {
public:
    using Completion = std::function<void(WebResponse)>;

    virtual ~WebClient() = default;
    virtual void send(const WebRequest& request, Completion completion) = 0;
};

// The client over QNetworkAccessManager, with the protocol's default cache
// policy and no credentials. Redirects are followed only when they are no
// less safe (https never goes on to http). An answer cut short (the
// connection dropped before the whole body came) is a failure of the
// transport, not an answer. Replies still on their way when it is destroyed
// are dropped without running their completions.
class NetworkWebClient final : public WebClient {
public:
    NetworkWebClient();
    // With the TLS configuration every https request uses (tests trust their
    // own throw-away certificate authority through it).
    explicit NetworkWebClient(const QSslConfiguration& tls);
    ~NetworkWebClient() override;

    void send(const WebRequest& request, Completion completion) override;

private:
    std::unique_ptr<QNetworkAccessManager> manager_;
    std::optional<QSslConfiguration> tls_;
};
