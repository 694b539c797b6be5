#pragma once

// A real HTTPS/1.1 server on 127.0.0.1 for tests of the update code, with a
// throw-away self-signed certificate made at run time (openssl) for
// "127.0.0.1". Clients trust it only through tlsConfiguration(). Each request
// is read whole, written down and answered by the test's handler: a status,
// headers and a body (or a file, sent a piece at a time), or one of the
// misbehaviours below. Runs on the test's thread: the test spins an event
// loop while the client talks to it.

#include <QByteArray>
#include <QFile>
#include <QHostAddress>
#include <QList>
#include <QMap>
#include <QPair>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include "LocalHttpServer.h"
#include "ProcessRunner.h"
#include "TemporaryDirectory.h"

class LocalHttpsServer {
public:
    using Request = LocalHttpServer::Request;  // the body is not read

    struct Response {
        enum class Behaviour {
            answer,  // the whole answer, then the connection closes
            silent,  // never answers
            drip,    // announces the body's length, then sends one byte every dripInterval
            cutOff,  // announces the body's length, sends half of it and closes
            flood,   // announces no length and sends the body over and over, without end
        };
        int status = 200;
        QByteArray body;
        // When set, the answer's body is this file's contents, read and sent
        // a piece at a time (the server never holds the whole file).
        QString file;
        QList<QPair<QByteArray, QByteArray>> headers;
        Behaviour behaviour = Behaviour::answer;
        std::chrono::milliseconds dripInterval{50};
    };

    using Handler = std::function<Response(const Request&)>;

    explicit LocalHttpsServer(Handler handler = {})
        : handler_(std::move(handler))
    {
        const Identity& identity = LocalHttpsServer::identity();
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.setLocalCertificate(identity.certificate);
        configuration.setPrivateKey(identity.key);
        configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
        server_.setSslConfiguration(configuration);
        server_.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server_, &QTcpServer::pendingConnectionAvailable, &server_, [this] { accept(); });
    }

    void setHandler(Handler handler) { handler_ = std::move(handler); }
    bool isListening() const { return server_.isListening(); }
    quint16 port() const { return server_.serverPort(); }
    QUrl url(const QString& path) const
    {
        return QUrl(QStringLiteral("https://127.0.0.1:") + QString::number(port()) + path);
    }

    // What a client needs to trust this server and nothing else.
    static QSslConfiguration tlsConfiguration()
    {
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.setCaCertificates({identity().certificate});
        return configuration;
    }

    // The server's certificate, for clients outside this process.
    static QByteArray certificatePem() { return identity().certificate.toPem(); }

    std::vector<Request> requests;

private:
    struct Identity {
        QSslCertificate certificate;
        QSslKey key;
    };

    // One certificate per test program, made on first use.
    static const Identity& identity()
    {
        static const Identity made = [] {
            TemporaryDirectory folder;
            const auto key = folder.path() / "key.pem";
            const auto certificate = folder.path() / "certificate.pem";
            const ProcessResult result = runProcess(
                "/usr/bin/openssl", {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                                     "-nodes", "-keyout", key.string(), "-out", certificate.string(), "-days", "2",
                                     "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"});
            if (result.exitCode != 0) {
                throw std::runtime_error("openssl could not make a certificate: " + result.standardError);
            }
            Identity identity;
            identity.certificate = read<QSslCertificate>(
                certificate, [](const QByteArray& pem) { return QSslCertificate(pem, QSsl::Pem); });
            identity.key = read<QSslKey>(key, [](const QByteArray& pem) { return QSslKey(pem, QSsl::Ec, QSsl::Pem); });
            return identity;
        }();
        return made;
    }

    template <typename T, typename Make> static T read(const std::filesystem::path& path, Make make)
    {
        QFile file(QString::fromStdString(path.string()));
        file.open(QIODevice::ReadOnly);
        return make(file.readAll());
    }

    void accept()
    {
        while (QTcpSocket* next = server_.nextPendingConnection()) {
            auto* socket = static_cast<QSslSocket*>(next);
            auto buffer = std::make_shared<QByteArray>();
            auto answered = std::make_shared<bool>(false);
            QObject::connect(socket, &QSslSocket::readyRead, socket, [this, socket, buffer, answered] {
                buffer->append(socket->readAll());
                if (*answered) {
                    return;
                }
                if (std::optional<Request> request = LocalHttpServer::parseHead(*buffer)) {
                    *answered = true;
                    requests.push_back(*request);
                    respond(socket, handler_ ? handler_(*request) : Response{.status = 404});
                }
            });
            QObject::connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
        }
    }

    static void respond(QSslSocket* socket, const Response& response)
    {
        using Behaviour = Response::Behaviour;
        if (response.behaviour == Behaviour::silent) {
            return;
        }
        QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + " Status\r\n";
        for (const auto& [name, value] : response.headers) {
            head += name + ": " + value + "\r\n";
        }
        if (!response.file.isEmpty()) {
            auto file = std::make_shared<QFile>(response.file);
            if (!file->open(QIODevice::ReadOnly)) {
                socket->write("HTTP/1.1 404 Status\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                socket->disconnectFromHost();
                return;
            }
            socket->write(head + "Content-Length: " + QByteArray::number(file->size()) +
                          "\r\nConnection: close\r\n\r\n");
            keepWriting(socket, [file] { return file->read(chunkBytes); });
            return;
        }
        if (response.behaviour == Behaviour::flood) {
            socket->write(head + "Connection: close\r\n\r\n");
            const QByteArray body = response.body.isEmpty() ? QByteArray(chunkBytes, 'x') : response.body;
            keepWriting(socket, [body]() -> const QByteArray& { return body; });  // the same body each time
            return;
        }
        head += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\nConnection: close\r\n\r\n";
        socket->write(head);
        switch (response.behaviour) {
        case Behaviour::answer:
            socket->write(response.body);
            socket->disconnectFromHost();
            break;
        case Behaviour::cutOff:
            socket->write(response.body.left(response.body.size() / 2));
            socket->flush();
            socket->disconnectFromHost();
            break;
        case Behaviour::drip: {
            auto* timer = new QTimer(socket);
            auto sent = std::make_shared<qsizetype>(0);
            QObject::connect(timer, &QTimer::timeout, socket, [socket, sent, body = response.body] {
                if (*sent < body.size()) {
                    socket->write(body.mid((*sent)++, 1));
                }
            });
            timer->start(response.dripInterval);
            break;
        }
        case Behaviour::silent:
        case Behaviour::flood: break;
        }
    }

    static constexpr qint64 chunkBytes = qint64{64} * 1024;

    // Writes the next pieces whenever the socket has sent most of what it
    // holds, until `next` gives nothing; then closes.
    static void keepWriting(QSslSocket* socket, std::function<QByteArray()> next)
    {
        const auto refill = [socket, next = std::move(next)] {
            while (socket->state() == QAbstractSocket::ConnectedState &&
                   socket->encryptedBytesToWrite() + socket->bytesToWrite() < 4 * chunkBytes) {
                const QByteArray piece = next();
                if (piece.isEmpty()) {
                    socket->disconnectFromHost();
                    return;
                }
                socket->write(piece);
            }
        };
        QObject::connect(socket, &QSslSocket::encryptedBytesWritten, socket, refill);
        refill();
    }

    QSslServer server_;
    Handler handler_;
};
