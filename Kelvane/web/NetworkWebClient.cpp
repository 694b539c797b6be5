#include <QIODevice>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include <algorithm>

#include "web/WebClient.h"

NetworkWebClient::NetworkWebClient()
    : manager_(std::make_unique<QNetworkAccessManager>())
{
    manager_->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
}

NetworkWebClient::NetworkWebClient(const QSslConfiguration& tls)
    : NetworkWebClient()
{
    tls_ = tls;
}

NetworkWebClient::~NetworkWebClient()
{
    // Aborting a reply emits finished(): drop the completions first.
    for (QNetworkReply* reply : manager_->findChildren<QNetworkReply*>()) {
        QObject::disconnect(reply, nullptr, nullptr, nullptr);
        reply->abort();
    }
}

namespace {

// What Qt may hold of an answer before the client has taken it: the network
// is read no faster than the client takes the bytes.
constexpr qint64 readBufferBytes = qint64{256} * 1024;

// One exchange: the answer's body as it has been taken so far, and why this
// client ended the exchange itself, if it did.
struct Exchange {
    enum class Ended { no, deadline, tooLarge, notStored };

    QNetworkReply* reply = nullptr;
    qint64 limit = 0;
    QIODevice* sink = nullptr;
    QByteArray body;
    qint64 received = 0;
    Ended ended = Ended::no;

    void end(Ended why)
    {
        if (ended == Ended::no) {
            ended = why;
            reply->abort();
        }
    }

    // Takes what has arrived; ends the exchange once the body passes its
    // limit or cannot be stored.
    void take()
    {
        while (ended == Ended::no && reply->bytesAvailable() > 0) {
            const QByteArray chunk = reply->read(readBufferBytes);
            if (chunk.isEmpty()) {
                return;
            }
            received += chunk.size();
            if (received > limit) {
                end(Ended::tooLarge);
                return;
            }
            if (sink) {
                if (sink->write(chunk) != chunk.size()) {
                    end(Ended::notStored);
                    return;
                }
            } else {
                body += chunk;
            }
        }
    }

    // An announced length above the limit ends the exchange before its body.
    void checkAnnouncedLength()
    {
        bool known = false;
        const qint64 announced = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
        if (known && announced > limit) {
            end(Ended::tooLarge);
        }
    }
};

}  // namespace

void NetworkWebClient::send(const WebRequest& request, Completion completion)
{
    QNetworkRequest networkRequest(request.url);
    networkRequest.setTransferTimeout(static_cast<int>(request.timeout.count()));
    if (request.ignoreCache) {
        networkRequest.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    }
    if (tls_) {
        networkRequest.setSslConfiguration(*tls_);
    }
    for (const auto& [name, value] : request.headers) {
        networkRequest.setRawHeader(name, value);
    }
    QNetworkReply* reply = manager_->sendCustomRequest(networkRequest, request.method, request.body);
    reply->setReadBufferSize(readBufferBytes);
    auto exchange = std::make_shared<Exchange>(
        Exchange{.reply = reply, .limit = std::max<qint64>(request.maxBodyBytes, 0), .sink = request.bodySink});

    auto* deadline = new QTimer(reply);
    deadline->setSingleShot(true);
    QObject::connect(deadline, &QTimer::timeout, reply, [exchange] { exchange->end(Exchange::Ended::deadline); });
    deadline->start(request.deadline.value_or(request.timeout));

    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [exchange] { exchange->checkAnnouncedLength(); });
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [exchange] { exchange->take(); });
    QObject::connect(reply, &QNetworkReply::finished, reply, [exchange, completion = std::move(completion)] {
        QNetworkReply* reply = exchange->reply;
        reply->deleteLater();
        exchange->take();
        WebResponse response;
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        // Network-layer errors (connection, TLS, redirect, cut-off) lie below
        // the protocol's own content and server errors.
        const bool transportFailed =
            reply->error() != QNetworkReply::NoError && reply->error() < QNetworkReply::ProxyConnectionRefusedError;
        switch (exchange->ended) {
        case Exchange::Ended::tooLarge:
            response.errorDescription = QStringLiteral("The answer was larger than allowed.");
            break;
        case Exchange::Ended::notStored:
            response.errorDescription = QStringLiteral("The answer could not be stored.");
            break;
        case Exchange::Ended::deadline: response.errorDescription = QStringLiteral("The request timed out."); break;
        case Exchange::Ended::no:
            if (reply->error() == QNetworkReply::OperationCanceledError ||
                reply->error() == QNetworkReply::TimeoutError) {
                // The transfer time-out aborts the reply, which Qt then calls
                // "Operation canceled"; nothing else here aborts one that
                // still reports (the destructor disconnects first).
                response.errorDescription = QStringLiteral("The request timed out.");
            } else if (status.isValid() && !transportFailed) {
                response.statusCode = status.toInt();
                response.body = std::move(exchange->body);
            } else {
                response.errorDescription = reply->errorString();
            }
            break;
        }
        completion(std::move(response));
    });
}
