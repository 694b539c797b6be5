#pragma once

// Accepts connections on the daemon's listening socket and speaks the wire
// form of SensorDaemonXPCProtocol on each: the peer's hello, the daemon's
// hello, then one reply per request. The delegate decides about each new
// connection before a byte of it is read.
//
// Every buffer is capped: a peer's frame may not exceed inboundFrameLimit (the
// cap is on one frame: a connection holds at most one whole frame and one
// read of what follows it), a
// connection reads no further request while a reply to it is still being
// sent (a peer that sends requests without reading replies is only no longer
// read from), and at most maximumConnections are served at once, of which one user
// holds at most maximumConnectionsPerUser, so that no user can lock the
// others out by keeping connections open. Replies are sent
// with MSG_NOSIGNAL; a peer that goes away, even in the middle of a reply,
// only ends its own connection.

#include <sys/types.h>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <vector>

#include "EventLoop.h"
#include "Base/UniqueFd.h"
#include "Telemox/SensorDaemonWireCodec.h"
#include "Telemox/SensorDaemonXPCProtocol.h"

class SensorDaemonListener {
public:
    static constexpr std::size_t maximumConnections = 64;
    static constexpr std::size_t maximumConnectionsPerUser = 8;
    // Hellos and requests are a few hundred bytes at most.
    static constexpr std::size_t inboundFrameLimit = 4096;
    // Requests of one connection served in one turn, so that a pipelining
    // peer does not hold up the others.
    static constexpr std::size_t framesPerEvent = 64;

    class Connection;

    class Delegate {
    public:
        virtual ~Delegate() = default;
        // True to serve the connection (after setting its exported object and
        // resuming it); false closes it unread.
        virtual bool listenerShouldAcceptNewConnection(SensorDaemonListener& listener, Connection& connection) = 0;
    };

    class Connection {
    public:
        int fd() const { return fd_.get(); }
        void setExportedObject(telemox::SensorDaemonXPCProtocol* object) { exportedObject_ = object; }
        // Starts reading the peer's frames.
        void resume();

    private:
        friend class SensorDaemonListener;
        enum class State { suspended, awaitingHello, open };

        Connection(SensorDaemonListener& listener, std::uint64_t id, uid_t user, base::UniqueFd fd)
            : listener_(listener)
            , id_(id)
            , user_(user)
            , fd_(std::move(fd))
        {}

        enum class ReadOutcome { frame, wouldBlock, ended, broken };

        void handleEvents(short revents);
        // Reads until the next frame is whole (one read may take the start of
        // the frames after it), checking its size against the cap.
        ReadOutcome readFrame();
        bool handleFrame(const telemox::SensorDaemonFrame& frame);
        bool flush();  // false: the connection ends
        void updateInterest();

        SensorDaemonListener& listener_;
        std::uint64_t id_;
        uid_t user_;  // who connected
        base::UniqueFd fd_;
        heliond::EventLoop::WatchId watch_ = 0;
        State state_ = State::suspended;
        telemox::SensorDaemonXPCProtocol* exportedObject_ = nullptr;
        telemox::SensorDaemonFrameBuffer inbound_;
        std::deque<std::vector<std::uint8_t>> outbound_;
        std::size_t outboundOffset_ = 0;  // bytes of the first outbound frame already sent
    };

    SensorDaemonListener(heliond::EventLoop& loop, base::UniqueFd listeningSocket);
    ~SensorDaemonListener();

    SensorDaemonListener(const SensorDaemonListener&) = delete;
    SensorDaemonListener& operator=(const SensorDaemonListener&) = delete;

    // The delegate is not owned.
    void setDelegate(Delegate* delegate) { delegate_ = delegate; }
    // Starts accepting connections.
    void resume();

    std::size_t connectionCount() const { return connections_.size(); }

private:
    void acceptConnections();
    // Whether a new connection of the user stays within the caps.
    bool hasRoomFor(uid_t user) const;
    void close(std::uint64_t id);

    heliond::EventLoop& loop_;
    base::UniqueFd socket_;
    heliond::EventLoop::WatchId watch_ = 0;
    Delegate* delegate_ = nullptr;
    std::uint64_t nextId_ = 1;
    std::map<std::uint64_t, std::unique_ptr<Connection>> connections_;
};
