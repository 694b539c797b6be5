#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include "session/WebClient.h"

NetworkWebClient::NetworkWebClient()
    : manager_(std::make_unique<QNetworkAccessManager>())
{
}

NetworkWebClient::~NetworkWebClient()
{
    // Aborting a reply emits finished(): drop the completions first.
    for (QNetworkReply* reply : manager_->findChildren<QNetworkReply*>()) {
        QObject::disconnect(reply, nullptr, nullptr, nullptr);
        reply->abort();
    }
}

void NetworkWebClient::send(const WebRequest& request, Completion completion)
{
    QNetworkRequest networkRequest(request.url);
    networkRequest.setTransferTimeout(static_cast<int>(request.timeout.count()));
    for (const auto& [name, value] : request.headers) {
        networkRequest.setRawHeader(name, value);
    }
    QNetworkReply* reply = manager_->sendCustomRequest(networkRequest, request.method, request.body);
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply, completion = std::move(completion)] {
        reply->deleteLater();
        WebResponse response;
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (status.isValid()) {
            response.statusCode = status.toInt();
            response.body = reply->readAll();
        } else if (reply->error() == QNetworkReply::OperationCanceledError ||
                   reply->error() == QNetworkReply::TimeoutError) {
            // The transfer time-out aborts the reply, which Qt then calls
            // "Operation canceled"; nothing else here aborts one that still
            // reports (the destructor disconnects first).
            response.errorDescription = QStringLiteral("The request timed out.");
        } else {
            response.errorDescription = reply->errorString();
        }
        completion(std::move(response));
    });
}
