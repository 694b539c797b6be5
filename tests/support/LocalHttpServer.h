#pragma once

// A real HTTP/1.1 server on the loopback interface for tests of the web
// client: it reads each request whole (headers and a Content-Length body),
// writes it down and answers with the reply the test scripted for the
// request's path (else the status the test set and an empty body), then
// closes the connection (or, when told to stay silent, keeps the
// connection open and never answers). Runs on the test's thread: the test spins an
// event loop while the client talks to it.

#include <QByteArray>
#include <QHostAddress>
#include <QMap>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

#include <map>
#include <memory>
#include <optional>
#include <vector>

class LocalHttpServer {
public:
    struct Request {
        QByteArray method;
        QByteArray target;
        QMap<QByteArray, QByteArray> headers;  // names in lower case
        QByteArray body;
    };

    explicit LocalHttpServer(int status = 200)
        : status_(status)
    {
        server_.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server_, &QTcpServer::newConnection, &server_, [this] { accept(); });
    }

    // The answer to requests whose path (the target without its query) is `path`.
    struct Reply {
        int status = 200;
        QByteArray body;
    };

    void setStatus(int status) { status_ = status; }
    void setReply(const QByteArray& path, int status, const QByteArray& body) { replies_[path] = Reply{status, body}; }
    // Requests are still read and written down, but never answered.
    void setSilent(bool silent) { silent_ = silent; }
    bool isListening() const { return server_.isListening(); }
    QUrl baseURL() const { return QUrl(QStringLiteral("http://127.0.0.1:") + QString::number(server_.serverPort())); }

    // A loopback address where nothing listens: connections are refused.
    static QUrl refusingURL()
    {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        const quint16 port = probe.serverPort();
        probe.close();
        return QUrl(QStringLiteral("http://127.0.0.1:") + QString::number(port));
    }

    std::vector<Request> requests;

private:
    static QByteArray reason(int status)
    {
        switch (status) {
        case 200: return "OK";
        case 201: return "Created";
        case 204: return "No Content";
        case 404: return "Not Found";
        case 500: return "Internal Server Error";
        default: return "Status";
        }
    }

    void accept()
    {
        while (QTcpSocket* socket = server_.nextPendingConnection()) {
            auto buffer = std::make_shared<QByteArray>();
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
                buffer->append(socket->readAll());
                if (auto request = parse(*buffer)) {
                    requests.push_back(*request);
                    if (silent_) {
                        return;
                    }
                    const auto scripted = replies_.find(request->target.split('?').value(0));
                    const Reply reply = scripted != replies_.end() ? scripted->second : Reply{status_, {}};
                    QByteArray response =
                        "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reason(reply.status) + "\r\n";
                    if (reply.status != 204) {
                        response += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
                    }
                    response += "Connection: close\r\n\r\n" + (reply.status == 204 ? QByteArray() : reply.body);
                    socket->write(response);
                    socket->disconnectFromHost();
                }
            });
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    }

    // A whole request, or nothing while more bytes are needed.
    static std::optional<Request> parse(const QByteArray& bytes)
    {
        std::optional<Request> request = parseHead(bytes);
        if (!request) {
            return std::nullopt;
        }
        const qsizetype start = bytes.indexOf("\r\n\r\n") + 4;
        const qsizetype length = request->headers.value("content-length", "0").toLongLong();
        if (bytes.size() - start < length) {
            return std::nullopt;
        }
        request->body = bytes.mid(start, length);
        return request;
    }

public:
    // The request line and headers (no body), or nothing while the head is
    // not complete. Shared with the HTTPS server.
    static std::optional<Request> parseHead(const QByteArray& bytes)
    {
        const qsizetype end = bytes.indexOf("\r\n\r\n");
        if (end < 0) {
            return std::nullopt;
        }
        const QList<QByteArray> lines = bytes.left(end).split('\n');
        Request request;
        const QList<QByteArray> start = lines.value(0).trimmed().split(' ');
        request.method = start.value(0);
        request.target = start.value(1);
        for (qsizetype index = 1; index < lines.size(); ++index) {
            const QByteArray line = lines[index].trimmed();
            const qsizetype colon = line.indexOf(':');
            if (colon > 0) {
                request.headers.insert(line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed());
            }
        }
        return request;
    }

private:
    QTcpServer server_;
    std::map<QByteArray, Reply> replies_;
    int status_;
    bool silent_ = false;
};
