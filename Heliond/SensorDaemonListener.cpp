#include "SensorDaemonListener.h"

#include "Base/Io.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <span>

using telemox::SensorDaemonFrame;
using telemox::SensorDaemonFrameType;
using telemox::SensorDaemonWireCodec;

using heliond::EventLoop;

namespace {

// New connections taken per turn, so that a burst does not starve the others.
constexpr int acceptsPerTurn = 64;

// Whether the peer has closed the connection already: nobody is left to
// answer, so it is dropped before the peer check, whose reads of the peer's
// records cost far more than taking it (a flood of connections that come
// and go is mostly these).
bool peerHasGone(int fd)
{
    pollfd peer{fd, POLLIN, 0};
    return ::poll(&peer, 1, 0) > 0 && (peer.revents & POLLHUP) != 0;
}

}  // namespace

SensorDaemonListener::SensorDaemonListener(EventLoop& loop, base::UniqueFd listeningSocket)
    : loop_(loop)
    , socket_(std::move(listeningSocket))
{}

SensorDaemonListener::~SensorDaemonListener()
{
    loop_.unwatch(watch_);
    for (auto& [id, connection] : connections_) {
        loop_.unwatch(connection->watch_);
    }
}

void SensorDaemonListener::resume()
{
    if (watch_ == 0) {
        watch_ = loop_.watch(socket_.get(), POLLIN, EventLoop::Order::listener, [this](short) { acceptConnections(); });
    }
}

void SensorDaemonListener::acceptConnections()
{
    for (int taken = 0; taken < acceptsPerTurn; ++taken) {
        base::UniqueFd fd(::accept4(socket_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (!fd) {
            return;  // none waiting, or none can be taken now
        }
        if (peerHasGone(fd.get())) {
            continue;
        }
        ucred credentials{};
        socklen_t length = sizeof credentials;
        if (::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 ||
            !hasRoomFor(credentials.uid) || !delegate_) {
            continue;  // closed unread
        }
        const std::uint64_t id = nextId_++;
        auto connection = std::unique_ptr<Connection>(new Connection(*this, id, credentials.uid, std::move(fd)));
        Connection& added = *connection;
        connections_.emplace(id, std::move(connection));
        if (!delegate_->listenerShouldAcceptNewConnection(*this, added)) {
            close(id);
        }
    }
}

bool SensorDaemonListener::hasRoomFor(uid_t user) const
{
    if (connections_.size() >= maximumConnections) {
        return false;
    }
    const auto own = std::count_if(connections_.begin(), connections_.end(),
                                   [user](const auto& entry) { return entry.second->user_ == user; });
    return static_cast<std::size_t>(own) < maximumConnectionsPerUser;
}

void SensorDaemonListener::close(std::uint64_t id)
{
    if (auto it = connections_.find(id); it != connections_.end()) {
        loop_.unwatch(it->second->watch_);
        connections_.erase(it);
    }
}

void SensorDaemonListener::Connection::resume()
{
    if (state_ != State::suspended) {
        return;
    }
    state_ = State::awaitingHello;
    watch_ = listener_.loop_.watch(fd_.get(), POLLIN, EventLoop::Order::connection,
                                   [this](short revents) { handleEvents(revents); });
}

void SensorDaemonListener::Connection::handleEvents(short revents)
{
    const bool hangUp = revents & (POLLHUP | POLLERR);
    bool alive = true;
    if (!outbound_.empty() && (revents & POLLOUT || hangUp)) {
        alive = flush() && !(hangUp && !outbound_.empty());
    }
    // One frame at a time: a request is read only once the reply to the one
    // before has gone out whole, so a peer that sends without reading is only
    // no longer read from (back-pressure), and the inbound buffer never holds
    // more than one whole frame and one read of what follows it.
    bool ended = false;
    for (std::size_t served = 0; alive && !ended && outbound_.empty() && served < framesPerEvent; ++served) {
        if (served > 0 && inbound_.bytesWanted() != 0) {
            break;  // no whole frame left: the next turn reads on
        }
        const ReadOutcome outcome = readFrame();
        if (outcome == ReadOutcome::broken) {
            alive = false;
            break;
        }
        ended = outcome == ReadOutcome::ended;
        auto next = inbound_.next();
        if (!next) {
            alive = false;
            break;
        }
        if (!*next) {
            break;  // the rest of the frame comes later (or never, at the end)
        }
        alive = handleFrame(**next) && flush();
    }
    // Requests that arrived before the peer closed its side are still
    // answered, as far as the socket takes the replies at once.
    if (!alive || ended) {
        listener_.close(id_);  // destroys this object
        return;
    }
    updateInterest();
}

SensorDaemonListener::Connection::ReadOutcome SensorDaemonListener::Connection::readFrame()
{
    std::array<std::uint8_t, inboundFrameLimit> chunk;
    while (true) {
        const std::size_t wanted = inbound_.bytesWanted();
        if (wanted == 0) {
            return ReadOutcome::frame;  // a whole frame (or a broken stream) to serve first
        }
        if (inbound_.bufferedSize() + wanted > inboundFrameLimit) {
            return ReadOutcome::broken;  // a frame larger than any a client sends
        }
        // A read may take the start of the frames after this one too; the
        // next round serves this frame before anything more is read.
        // The socket is non-blocking: a read never waits.
        const ssize_t got = base::readSome(fd_.get(), chunk.data(), chunk.size());
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return ReadOutcome::wouldBlock;
        }
        if (got < 0) {
            return ReadOutcome::broken;
        }
        if (got == 0) {
            return ReadOutcome::ended;  // the peer closed its side
        }
        inbound_.append(std::span<const std::uint8_t>(chunk.data(), static_cast<std::size_t>(got)));
    }
}

bool SensorDaemonListener::Connection::handleFrame(const SensorDaemonFrame& frame)
{
    switch (state_) {
    case State::suspended: return false;
    case State::awaitingHello: {
        if (frame.type != SensorDaemonFrameType::hello) {
            return false;
        }
        const auto hello = SensorDaemonWireCodec::decodeHello(frame.bytes);
        if (!hello || !hello->matchesCurrentProtocol()) {
            return false;
        }
        auto ownHello = SensorDaemonWireCodec::encodeHello();
        if (!ownHello) {
            return false;
        }
        outbound_.push_back(std::move(*ownHello));
        state_ = State::open;
        return true;
    }
    case State::open: {
        if (frame.type != SensorDaemonFrameType::request || !exportedObject_) {
            return false;
        }
        const auto request = SensorDaemonWireCodec::decodeRequest(frame.bytes);
        if (!request) {
            return false;
        }
        bool encoded = false;
        const std::uint64_t requestID = request->requestID;
        exportedObject_->fetchLatestPlistWithReply(
            [this, requestID, &encoded](std::optional<std::vector<std::uint8_t>> data,
                                        const std::optional<std::string>& message) {
                if (encoded) {
                    return;  // one reply per request
                }
                std::optional<std::span<const std::uint8_t>> bytes;
                if (data) {
                    bytes = std::span<const std::uint8_t>(*data);
                }
                auto reply = SensorDaemonWireCodec::encodeReply(requestID, bytes, message);
                if (reply) {
                    outbound_.push_back(std::move(*reply));
                    encoded = true;
                }
            });
        // The service answers before it returns; a request it could not
        // answer ends the connection rather than leave the peer waiting.
        return encoded;
    }
    }
    return false;
}

bool SensorDaemonListener::Connection::flush()
{
    while (!outbound_.empty()) {
        const std::vector<std::uint8_t>& frame = outbound_.front();
        const ssize_t sent = ::send(fd_.get(), frame.data() + outboundOffset_, frame.size() - outboundOffset_,
                                    MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return true;  // the rest goes when the peer has read some
        }
        if (sent <= 0) {
            return false;  // the peer went away
        }
        outboundOffset_ += static_cast<std::size_t>(sent);
        if (outboundOffset_ == frame.size()) {
            outbound_.pop_front();
            outboundOffset_ = 0;
        }
    }
    return true;
}

void SensorDaemonListener::Connection::updateInterest()
{
    listener_.loop_.setEvents(watch_, outbound_.empty() ? POLLIN : POLLOUT);
}
