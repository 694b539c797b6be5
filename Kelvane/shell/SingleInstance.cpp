/*
 * Lets a launch find out whether the same user already runs the application, over a local socket.
 * claim() first tries to connect as a client: if a listener of the same user answers, it sends one
 * line and returns false. Otherwise it becomes the listener itself and turns later launches'
 * requests into activationRequested(). Problems on the way are gathered in notes_, so note() is
 * complete only after claim().
 */
#include "shell/SingleInstance.h"

#include <QLocalServer>
#include <QLocalSocket>

#include "Platform/LocalPeer.h"
#include "Platform/Paths.h"

namespace {

// Applies to connecting and to writing separately, so claim() can block for about two seconds in
// all.
constexpr int answerMilliseconds = 1000;
const QByteArray activateRequest = QByteArrayLiteral("activate\n");

// Whether the other end runs as this process's user.
bool isSameUser(const QLocalSocket& peer)
{
    return platform::localPeerUser(static_cast<int>(peer.socketDescriptor())) == platform::currentUser();
}

}  // namespace

SingleInstance::SingleInstance(Place place, QObject* parent)
    : QObject(parent)
    , serverPath_(std::move(place.serverPath))
{
    if (!place.note.isEmpty()) {
        notes_.append(place.note);
    }
}

SingleInstance::~SingleInstance() = default;

SingleInstance::Place SingleInstance::defaultPlace()
{
    const platform::Paths::PrivateRuntimeFolder runtime = platform::Paths::privateRuntimeDirectory();
    return {.serverPath =
                runtime.folder ? QString::fromStdString((*runtime.folder / "kelvane.instance").string()) : QString(),
            .note = QString::fromStdString(runtime.note)};
}

QString SingleInstance::note() const
{
    return notes_.join(QStringLiteral("; "));
}

bool SingleInstance::claim()
{
    // No place to listen: the launch counts as the first one.
    if (serverPath_.isEmpty()) {
        return true;
    }
    {
        QLocalSocket running;
        running.connectToServer(serverPath_);
        // Another user's listener is not the running application.
        if (running.waitForConnected(answerMilliseconds) && isSameUser(running)) {
            running.write(activateRequest);
            // This process is about to exit and may never run an event loop, so the request is
            // pushed out here.
            running.waitForBytesWritten(answerMilliseconds);
            running.disconnectFromServer();
            return false;
        }
    }
    // Nobody of ours answers: a socket left by a process that ended is removed.
    QLocalServer::removeServer(serverPath_);
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(serverPath_)) {
        notes_.append(QStringLiteral("cannot listen at ") + serverPath_ + QStringLiteral(" (") +
                      server_->errorString() + QStringLiteral("): this launch runs without the single-instance check"));
        // True here too: failing to listen must not stop the application from starting.
        return true;
    }
    connect(server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* peer = server_->nextPendingConnection()) {
            if (!isSameUser(*peer)) {
                peer->abort();
                // The disconnected handler below is not connected yet for this peer, so it is
                // deleted by hand.
                peer->deleteLater();
                continue;
            }
            connect(peer, &QLocalSocket::readyRead, this, [this, peer] {
                // Only the one request is understood; a line is at most a few bytes.
                if (peer->bytesAvailable() > 64) {
                    peer->abort();
                    return;
                }
                // A request can arrive in pieces; until its newline is there, nothing is read and
                // the next readyRead tries again.
                if (peer->canReadLine() && peer->readLine() == activateRequest) {
                    emit activationRequested();
                }
            });
            connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
        }
    });
    return true;
}
