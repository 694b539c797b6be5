#include "shell/SingleInstance.h"

#include <QLocalServer>
#include <QLocalSocket>

#include <unistd.h>

#include "Platform/Paths.h"

namespace {

constexpr int answerMilliseconds = 1000;
const QByteArray activateRequest = QByteArrayLiteral("activate\n");

}  // namespace

SingleInstance::SingleInstance(QString serverPath, QObject* parent) : QObject(parent), serverPath_(std::move(serverPath))
{
}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::defaultServerPath()
{
    const auto path = platform::Paths::runtimeDirectory() /
                      ("kelvane-" + std::to_string(::getuid()) + ".instance");
    return QString::fromStdString(path.string());
}

bool SingleInstance::claim()
{
    {
        QLocalSocket running;
        running.connectToServer(serverPath_);
        if (running.waitForConnected(answerMilliseconds)) {
            running.write(activateRequest);
            running.waitForBytesWritten(answerMilliseconds);
            running.disconnectFromServer();
            return false;
        }
    }
    // Nobody answers: a socket left by a process that ended is removed.
    QLocalServer::removeServer(serverPath_);
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(serverPath_)) {
        return true;
    }
    connect(server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* peer = server_->nextPendingConnection()) {
            connect(peer, &QLocalSocket::readyRead, this, [this, peer] {
                // Only the one request is understood; a line is at most a few bytes.
                if (peer->bytesAvailable() > 64) {
                    peer->abort();
                    return;
                }
                if (peer->canReadLine() && peer->readLine() == activateRequest) {
                    emit activationRequested();
                }
            });
            connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
        }
    });
    return true;
}
