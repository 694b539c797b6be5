/*
 * Sends web requests through one QNetworkAccessManager and hands each outcome to its completion as
 * a WebResponse, with either a status and body or an error text. send only wires up the reply and
 * returns; the event loop later runs the deadline, the size check and the finished handler, which
 * share a flag saying why the client cut the exchange short. Destroying the client drops pending
 * completions without calling them.
 */
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include "session/WebClient.h"

NetworkWebClient::NetworkWebClient()
    : manager_(std::make_unique<QNetworkAccessManager>())
{
    // Redirects are followed, except from https to http.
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

// Why this client itself ended an exchange before it was done.
enum class Ended { no, deadline, tooLarge };

}  // namespace

void NetworkWebClient::send(const WebRequest& request, Completion completion)
{
    QNetworkRequest networkRequest(request.url);
    // This limit concerns a transfer that stalls. A reply that keeps trickling in is ended only by
    // the deadline timer below, which covers the whole exchange.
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
    // Shared because the handlers run after send has returned.
    auto ended = std::make_shared<Ended>(Ended::no);
    if (request.deadline) {
        // As a child of the reply, the timer is deleted with it and cannot fire on a dead reply.
        auto* timer = new QTimer(reply);
        timer->setSingleShot(true);
        // The flag is set before abort(), which emits finished() and so runs the handler that
        // reads it.
        QObject::connect(timer, &QTimer::timeout, reply, [reply, ended] {
            *ended = Ended::deadline;
            reply->abort();
        });
        timer->start(request.deadline->count());
    }
    if (request.maxBodyBytes) {
        const qint64 limit = *request.maxBodyBytes;
        QObject::connect(reply, &QNetworkReply::downloadProgress, reply,
                         [reply, ended, limit](qint64 received, qint64 total) {
                             // An announced length over the limit ends the exchange early; when
                             // the length is unknown, total is -1 and only the received count can
                             // trip this. A body of exactly the limit passes. An earlier reason is
                             // not overwritten.
                             if ((received > limit || total > limit) && *ended == Ended::no) {
                                 *ended = Ended::tooLarge;
                                 reply->abort();
                             }
                         });
    }
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply, ended, completion = std::move(completion)] {
        // The reply is still emitting its own signal here, so it may only be deleted later.
        reply->deleteLater();
        WebResponse response;
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        // Network-layer errors (connection, TLS, redirect, cut-off) lie below
        // the protocol's own content and server errors.
        const bool transportFailed = reply->error() != QNetworkReply::NoError &&
                                     reply->error() < QNetworkReply::ProxyConnectionRefusedError;
        // Checked first, since an aborted reply also reports OperationCanceledError and would
        // otherwise be described as a time-out.
        if (*ended == Ended::tooLarge) {
            response.errorDescription = QStringLiteral("The answer was larger than allowed.");
        } else if (*ended == Ended::deadline || reply->error() == QNetworkReply::OperationCanceledError ||
                   reply->error() == QNetworkReply::TimeoutError) {
            // The transfer time-out aborts the reply, which Qt then calls
            // "Operation canceled"; nothing else here aborts one that still
            // reports (the destructor disconnects first).
            response.errorDescription = QStringLiteral("The request timed out.");
        } else if (status.isValid() && !transportFailed) {
            // HTTP errors land here too: a 404 sets an error above the transport range, so the
            // caller gets the status and its body.
            response.statusCode = status.toInt();
            response.body = reply->readAll();
        } else {
            response.errorDescription = reply->errorString();
        }
        completion(std::move(response));
    });
}
