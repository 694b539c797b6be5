/*
 * Carries requests to a local service over a Unix stream socket and brings back its replies, one
 * thread per connection. A proxy passes its handlers to the core's send(), which queues them under
 * the mutex and wakes the thread through an eventfd; the thread opens the socket for the first
 * message, writes frames, and matches replies to requests by number. Reply, interruption and
 * invalidation handlers run on that thread, with the mutex released. A socket lost after the
 * greeting only interrupts, and the next message opens a new one; any other loss, a failed open or
 * invalidate() ends the connection for good.
 */
#include "Platform/XPCConnection.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "Base/Error.h"
#include "Base/Io.h"
#include "Base/UniqueFd.h"
#include "Platform/TimerQueue.h"
#include "Telemox/SensorDaemonWireCodec.h"
#include "Telemox/SensorDaemonXPCProtocol.h"

using telemox::SensorDaemonFrame;
using telemox::SensorDaemonFrameBuffer;
using telemox::SensorDaemonFrameType;
using telemox::SensorDaemonReplyHandler;
using telemox::SensorDaemonRequest;
using telemox::SensorDaemonWireCodec;
using telemox::SensorDaemonXPCProtocol;

namespace platform {

namespace {

// How long one wait for room in a busy service's queue of new connections
// lasts at most: an invalidation is seen within it.
constexpr std::chrono::microseconds connectWaitSlice{50000};

// Guards the path behind folderSetting(), which hands out a bare reference: callers hold the mutex
// for as long as they use it.
std::mutex folderMutex;
std::filesystem::path& folderSetting()
{
    static std::filesystem::path folder = KELVANE_DAEMON_SOCKET_DIR;
    return folder;
}

}  // namespace

// Returns a copy made under the lock, so the caller can go on using it while another thread sets a
// new folder.
std::filesystem::path machServiceFolder()
{
    std::lock_guard lock(folderMutex);
    return folderSetting();
}

void setMachServiceFolder(std::filesystem::path folder)
{
    std::lock_guard lock(folderMutex);
    folderSetting() = std::move(folder);
}

// open() asks for this path each time, so a changed folder applies from the next connect on and
// leaves an open socket alone. The service "sensors" gets the file sensors.sock in the folder.
std::filesystem::path machServiceSocketPath(std::string_view serviceName)
{
    return machServiceFolder() / (std::string(serviceName) + ".sock");
}

// The state of one connection and the thread that serves it. The thread holds
// the core, so it outlives the connection object until the thread ends.
class XPCConnectionCore : public std::enable_shared_from_this<XPCConnectionCore> {
public:
    using ErrorHandler = std::function<void(const XPCError&)>;

    // Makes no thread and no socket: the thread comes with resume() or invalidate(), the socket
    // with the first message the thread takes up.
    XPCConnectionCore(std::string name, XPCConnection::Options options)
        : name_(std::move(name))
        , options_(options)
        , wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
    {}

    const std::string& name() const { return name_; }

    void setInvalidationHandler(std::function<void()> handler)
    {
        std::lock_guard lock(mutex_);
        invalidationHandler_ = std::move(handler);
    }
    void setInterruptionHandler(std::function<void()> handler)
    {
        std::lock_guard lock(mutex_);
        interruptionHandler_ = std::move(handler);
    }

    // Until this call, messages wait in unsent_, because send() starts no thread. Further calls
    // change nothing.
    void resume()
    {
        std::lock_guard lock(mutex_);
        startLocked();
    }

    // Only asks for the end and returns; the handlers run later on the connection's thread. That
    // thread sees the flag at the top of its loop or, while connecting, between two waits.
    void invalidate()
    {
        {
            std::lock_guard lock(mutex_);
            invalidationRequested_ = true;
            // A reason already recorded by a failed open or a refused greeting says more than this
            // one, so it is kept.
            if (invalidationReason_.empty()) {
                invalidationReason_ = "the connection was invalidated";
            }
            // Even a connection never resumed ends through its thread, which
            // runs the invalidation handler.
            startLocked();
        }
        wake();
    }

    // Ends the thread's tie to the connection object: waits for it, unless
    // called on the thread itself, which then ends on its own.
    void release()
    {
        std::thread thread;
        {
            std::lock_guard lock(mutex_);
            // Moved out under the lock but joined outside it, because the thread needs the mutex
            // to finish. A second call finds no joinable thread and returns.
            thread = std::move(thread_);
        }
        if (!thread.joinable()) {
            return;
        }
        if (thread.get_id() == std::this_thread::get_id()) {
            // A thread cannot join itself. Detaching is enough here, since the thread's function
            // holds its own reference to the core.
            thread.detach();
        } else {
            thread.join();
        }
    }

    // Each message ends up either in unsent_, where the thread finds it, or, once finished_ is
    // set, on the global queue. The check and the push share one lock with end()'s final sweep, so
    // no message falls between the two.
    void send(SensorDaemonReplyHandler reply, ErrorHandler errorHandler)
    {
        {
            std::lock_guard lock(mutex_);
            if (!finished_) {
                unsent_.push_back(Message{std::move(reply), std::move(errorHandler)});
                wake();
                return;
            }
        }
        // The connection's thread has ended: the message fails on a thread
        // that is not the caller's.
        if (errorHandler) {
            // The failure is built here, after the lock above is gone: invalidationReason() and
            // mismatched() lock the same mutex, which is not recursive.
            globalQueue().asyncAfter(
                std::chrono::nanoseconds(0),
                [errorHandler = std::move(errorHandler),
                 failure = error(XPCError::invalid, invalidationReason(), mismatched())] { errorHandler(failure); });
        }
    }

private:
    // The handlers of one request. It waits in unsent_, then in awaiting_ under its number, and
    // leaves either through its reply or through an error. Both handlers may be empty and are
    // tested before they are called.
    struct Message {
        SensorDaemonReplyHandler reply;
        ErrorHandler errorHandler;
    };

    enum class Ending { interrupted, invalidated };

    // Adds one to the eventfd's counter, which stays readable until serveOnce() reads it. A
    // wake-up that comes before the thread reaches poll() is therefore not lost, and several in a
    // row merge into one.
    void wake()
    {
        const std::uint64_t one = 1;
        base::writeSome(wake_.get(), &one, sizeof one);
    }

    // Builds the text from the code and the reason: for a service "sensors" that is not running,
    // it reads "The connection to service named sensors was invalidated: the service is not
    // running." An empty reason leaves out the colon and what follows it.
    XPCError error(int code, const std::string& reason, bool mismatch = false) const
    {
        const std::string what = code == XPCError::interrupted ? "interrupted" : "invalidated";
        return XPCError{code,
                        "The connection to service named " + name_ + " was " + what +
                            (reason.empty() ? std::string() : ": " + reason) + ".",
                        mismatch};
    }

    // The caller holds mutex_. started_ is never reset, so a core has one thread in its whole
    // life, even after release() has moved thread_ away.
    void startLocked()
    {
        if (!thread_.joinable() && !started_) {
            started_ = true;
            // The captured shared pointer keeps the core alive while run() is going. The new
            // thread may have to wait for the mutex that the caller still holds.
            thread_ = std::thread([self = shared_from_this()] { self->run(); });
            pthread_setname_np(thread_.native_handle(), "xpc-connection");
        }
    }

    std::string invalidationReason()
    {
        std::lock_guard lock(mutex_);
        return invalidationReason_;
    }

    // Takes the mutex itself, so it must not be called with the lock held; the same goes for
    // invalidationReason() and mismatched().
    bool invalidating()
    {
        std::lock_guard lock(mutex_);
        return invalidationRequested_;
    }

    bool mismatched()
    {
        std::lock_guard lock(mutex_);
        return invalidationMismatch_;
    }

    // The thread's loop. Each turn takes over the new messages and the invalidation flag, opens
    // the socket if there is something to send, writes what it can, and then sleeps in
    // serveOnce(). It returns only after end() has run with Ending::invalidated.
    void run()
    {
        while (true) {
            std::deque<Message> fresh;
            bool invalidating;
            std::string reason;
            {
                std::lock_guard lock(mutex_);
                // Messages and flag are read under one lock. If both are there, the messages are
                // not sent but handed to end(), which fails them.
                fresh.swap(unsent_);
                invalidating = invalidationRequested_;
                reason = invalidationReason_;
            }
            if (invalidating) {
                end(Ending::invalidated, reason, fresh);
                return;
            }
            if (!fresh.empty()) {
                // The socket is opened only for a message, so a resumed connection with nothing to
                // send stays unconnected. After an interruption, this is also where it connects
                // again.
                if (!socket_) {
                    if (const std::optional<std::string> problem = open()) {
                        {
                            std::lock_guard lock(mutex_);
                            // Recorded before end() runs, so that a message sent after the end
                            // fails with the same reason.
                            invalidationRequested_ = true;
                            invalidationReason_ = *problem;
                        }
                        end(Ending::invalidated, *problem, fresh);
                        return;
                    }
                }
                for (Message& message : fresh) {
                    const std::uint64_t id = nextRequestID_++;
                    const auto frame = SensorDaemonWireCodec::encodeRequest(SensorDaemonRequest{id});
                    // Appended behind the hello that open() queued. Requests go out without
                    // waiting for the service's greeting.
                    outbound_.insert(outbound_.end(), frame.begin(), frame.end());
                    // Registered before flush() sends a byte, so a reply always finds its entry.
                    awaiting_.emplace(id, std::move(message));
                }
            }
            if (socket_ && !flush()) {
                // After a greeting, lose() has reported the interruption and the loop carries on
                // without a socket. Before one, it has set the invalidation flag, which the next
                // turn acts on.
                lose();
                continue;
            }
            serveOnce();
        }
    }

    // Connects the socket, which blocks. A full queue of new connections is
    // a busy service, not a missing one: the connection waits in the kernel
    // for room and takes the first place that frees (a client that slept
    // between tries would lose every place to a flood of connections that
    // come and go), until the limit or until the connection is invalidated,
    // which the wait sees within one slice. 0 when connected, else the error
    // of the last try.
    int connectPatiently(int fd, const sockaddr_un& address)
    {
        const auto deadline = std::chrono::steady_clock::now() + XPCConnection::connectRetryLimit;
        while (true) {
            const auto left = std::chrono::ceil<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
            // The lower bound of 1 matters: a zero SO_SNDTIMEO means no time limit, so a deadline
            // just passed would block forever. With 2 seconds left the wait is 50000 microseconds,
            // with 20000 microseconds left it is 20000, and with a negative rest it is 1.
            const timeval wait{.tv_sec = 0, .tv_usec = std::clamp<long>(left.count(), 1, connectWaitSlice.count())};
            if (::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait) != 0) {
                return errno;
            }
            const int connectError =
                ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 ? 0 : errno;
            if (connectError == EINTR) {
                continue;
            }
            // On a Unix socket, EAGAIN means that the queue was still full when the time ran out.
            // It alone is worth another try; success and other errors go straight back to the
            // caller.
            if (connectError != EAGAIN || std::chrono::steady_clock::now() >= deadline || invalidating()) {
                return connectError;
            }
        }
    }

    // Opens the socket and queues the hello; a problem text on failure.
    std::optional<std::string> open()
    {
        const std::filesystem::path path = machServiceSocketPath(name_);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The path needs room for its closing NUL, hence >= and not >. With the 108 bytes that
        // Linux gives sun_path, 107 characters fit and 108 are refused.
        if (path.native().size() >= sizeof address.sun_path) {
            return "the service's socket path is too long";
        }
        std::memcpy(address.sun_path, path.c_str(), path.native().size() + 1);
        // Left blocking for now, because the send timeout that connectPatiently() relies on has no
        // effect on a non-blocking socket. Until the move into socket_, each early return closes
        // the descriptor.
        base::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (!fd) {
            return base::errorText(errno);
        }
        if (const int connectError = connectPatiently(fd.get(), address); connectError != 0) {
            if (connectError == EAGAIN) {
                return "the service is too busy to take the connection";
            }
            // ENOENT means there is no socket file; ECONNREFUSED, that the file is there but
            // nobody listens on it.
            if (connectError == ENOENT || connectError == ECONNREFUSED) {
                return "the service is not running";
            }
            return base::errorText(connectError);
        }
        // Connected, the socket never blocks again.
        if (const int flags = ::fcntl(fd.get(), F_GETFL);
            flags < 0 || ::fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK) != 0) {
            return base::errorText(errno);
        }
        // The kernel reports the peer's user, so the service has no say in it. The check comes
        // before the hello is queued: a service under another user gets no bytes from this
        // connection.
        if (options_ & XPCConnection::privileged) {
            ucred credentials{};
            socklen_t length = sizeof credentials;
            if (::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 || credentials.uid != 0) {
                return "the service does not run as root";
            }
        }
        auto hello = SensorDaemonWireCodec::encodeHello();
        if (!hello) {
            return "the protocol cannot be announced";
        }
        // The members change only from here on, when nothing can fail any more. A fresh frame
        // buffer keeps a half-received frame of an earlier socket from mixing with the new stream,
        // and the hello replaces the whole output so that it goes first.
        socket_ = std::move(fd);
        inbound_ = SensorDaemonFrameBuffer();
        greeted_ = false;
        outbound_ = std::move(*hello);
        outboundOffset_ = 0;
        return std::nullopt;
    }

    // Sends what the socket takes now. False when the connection broke.
    bool flush()
    {
        // The offset remembers a partial write. If the socket takes 60 of 100 bytes, the offset is
        // 60, and the next call resumes there; requests appended meanwhile do not move it.
        while (outboundOffset_ < outbound_.size()) {
            const ssize_t sent = ::send(socket_.get(), outbound_.data() + outboundOffset_,
                                        outbound_.size() - outboundOffset_, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (sent < 0 && errno == EINTR) {
                continue;
            }
            if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                // A full socket is no failure. outbound_ stays non-empty, which makes serveOnce()
                // ask for POLLOUT.
                return true;
            }
            if (sent <= 0) {
                return false;
            }
            outboundOffset_ += static_cast<std::size_t>(sent);
        }
        outbound_.clear();
        outboundOffset_ = 0;
        return true;
    }

    // Waits for the socket or a wake-up and serves what is ready.
    void serveOnce()
    {
        // poll() skips an entry whose descriptor is -1, so without a socket only a wake-up ends
        // the wait. POLLOUT is asked for only while bytes are left over; an idle socket is nearly
        // always writable and would keep the loop spinning.
        std::array<pollfd, 2> fds{
            pollfd{wake_.get(), POLLIN, 0},
            pollfd{socket_ ? socket_.get() : -1, static_cast<short>(POLLIN | (outbound_.empty() ? 0 : POLLOUT)), 0},
        };
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            // A signal can end the wait early; the loop simply comes back here after another turn.
            return;
        }
        if (fds[0].revents & POLLIN) {
            // Reading sets the counter back to zero. Its value does not matter, as the loop checks
            // all shared state anyway.
            std::uint64_t count;
            base::readSome(wake_.get(), &count, sizeof count);
        }
        // A hang-up goes through readFrames() too, so replies that arrived before the service
        // closed are still delivered. Writability needs no branch here, because run() flushes on
        // every turn.
        if (socket_ && (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) && !readFrames()) {
            lose();
        }
    }

    // False when the connection ended or broke.
    bool readFrames()
    {
        std::array<std::uint8_t, std::size_t{64} * 1024> chunk;
        // Reads until the socket has nothing more and handles the complete frames after each
        // chunk. Returning false leaves it to serveOnce() to call lose().
        while (true) {
            // The socket is non-blocking: a read never waits.
            const ssize_t got = base::readSome(socket_.get(), chunk.data(), chunk.size());
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                return true;
            }
            // Zero is the end of the stream: the service has closed its side.
            if (got <= 0) {
                return false;
            }
            inbound_.append(std::span<const std::uint8_t>(chunk.data(), static_cast<std::size_t>(got)));
            while (true) {
                auto next = inbound_.next();
                // Two levels of result: an empty outer one means the stream cannot be read on and
                // ends the connection, an empty inner one that no full frame is there yet and more
                // bytes are needed.
                if (!next) {
                    return false;
                }
                if (!*next) {
                    break;
                }
                if (!handleFrame(**next)) {
                    return false;
                }
            }
        }
    }

    // The first frame must be a hello that matches this side's protocol, and each one after it a
    // reply; a second hello ends the connection. False means the socket has to be given up.
    bool handleFrame(const SensorDaemonFrame& frame)
    {
        if (!greeted_) {
            if (frame.type != SensorDaemonFrameType::hello) {
                return false;
            }
            const auto hello = SensorDaemonWireCodec::decodeHello(frame.bytes);
            if (!hello || !hello->matchesCurrentProtocol()) {
                // Noted so that lose() can tell a foreign protocol from a plain refusal.
                helloMismatch_ = true;
                return false;
            }
            greeted_ = true;
            return true;
        }
        if (frame.type != SensorDaemonFrameType::reply) {
            return false;
        }
        auto reply = SensorDaemonWireCodec::decodeReply(frame.bytes);
        if (!reply) {
            return false;
        }
        const auto it = awaiting_.find(reply->requestID);
        if (it == awaiting_.end()) {
            return true;  // not a request of this connection: ignored
        }
        Message message = std::move(it->second);
        // Removed before the handler runs, so a repeated reply with the same number finds nothing
        // and is ignored. The handler runs without the lock and may send the next request or
        // invalidate the connection.
        awaiting_.erase(it);
        if (message.reply) {
            message.reply(std::move(reply->data), std::move(reply->message));
        }
        return true;
    }

    // The socket ended: before the service's greeting the connection is
    // invalid for good, after it only interrupted.
    void lose()
    {
        if (greeted_) {
            // No unsent messages are passed on: those that came in meanwhile stay in unsent_ and
            // go out over the next socket.
            end(Ending::interrupted, std::string(), {});
            return;
        }
        const std::string reason =
            helloMismatch_ ? "the service speaks another protocol" : "the service refused the connection";
        {
            std::lock_guard lock(mutex_);
            invalidationRequested_ = true;
            invalidationReason_ = reason;
            // Copied to the guarded field because end() clears helloMismatch_ before it builds the
            // error.
            invalidationMismatch_ = helloMismatch_;
        }
        // The loop ends the connection at its next turn.
        socket_.reset();
    }

    // Closes the socket and fails what was pending. After an interruption the core is ready to
    // connect again; after an invalidation, finished_ closes it for good. It must run without
    // mutex_ held, since it takes the lock and calls handlers that may call back into the core.
    void end(Ending ending, const std::string& reason, const std::deque<Message>& unsent)
    {
        socket_.reset();
        outbound_.clear();
        outboundOffset_ = 0;
        greeted_ = false;
        helloMismatch_ = false;
        const XPCError failure = error(ending == Ending::interrupted ? XPCError::interrupted : XPCError::invalid,
                                       reason, ending == Ending::invalidated && mismatched());

        // The connection's handler first, then the messages that fail with it.
        std::function<void()> handler;
        {
            std::lock_guard lock(mutex_);
            // Copied or moved out under the lock, called outside it. The interruption handler
            // stays for the next interruption, while the invalidation handler is taken away and so
            // runs at most once.
            handler =
                ending == Ending::interrupted ? interruptionHandler_ : std::exchange(invalidationHandler_, nullptr);
            if (ending == Ending::invalidated) {
                // No interruption can follow, so the handler and whatever it captured are let go.
                interruptionHandler_ = nullptr;
            }
        }
        if (handler) {
            handler();
        }

        std::map<std::uint64_t, Message> awaiting;
        // Swapped out first, so that awaiting_ is already empty when the handlers run. The map is
        // ordered by number, so the requests fail in the order they were numbered, and the unsent
        // ones after them.
        awaiting.swap(awaiting_);
        for (auto& [id, message] : awaiting) {
            if (message.errorHandler) {
                message.errorHandler(failure);
            }
        }
        for (const Message& message : unsent) {
            if (message.errorHandler) {
                message.errorHandler(failure);
            }
        }
        if (ending == Ending::invalidated) {
            // Messages sent from now on fail through the global queue; those
            // that came in meanwhile fail here.
            std::deque<Message> late;
            {
                std::lock_guard lock(mutex_);
                // Set under the same lock that takes the last messages: one sent from an error
                // handler above is still in late, one sent after this block sees finished_.
                finished_ = true;
                late.swap(unsent_);
            }
            for (Message& message : late) {
                if (message.errorHandler) {
                    message.errorHandler(failure);
                }
            }
        }
    }

    const std::string name_;
    const XPCConnection::Options options_;
    // An eventfd that lets other threads end the wait in poll().
    base::UniqueFd wake_;

    std::mutex mutex_;  // guards the fields below, up to the thread's own
    std::thread thread_;
    std::deque<Message> unsent_;
    bool started_ = false;
    bool invalidationRequested_ = false;
    bool finished_ = false;  // the thread has ended the connection for good
    // Empty until an end is asked for or a failure found; afterwards also the text for messages
    // sent too late.
    std::string invalidationReason_;
    bool invalidationMismatch_ = false;  // the service spoke another protocol
    std::function<void()> invalidationHandler_;
    std::function<void()> interruptionHandler_;

    // The thread's own.
    base::UniqueFd socket_;
    SensorDaemonFrameBuffer inbound_;
    std::vector<std::uint8_t> outbound_;
    std::size_t outboundOffset_ = 0;
    bool greeted_ = false;
    bool helloMismatch_ = false;
    // Not reset when a new socket is opened, so numbers stay unique across reconnections: after
    // requests 1 and 2, the first one on the next socket is 3.
    std::uint64_t nextRequestID_ = 1;
    std::map<std::uint64_t, Message> awaiting_;

    friend class SensorDaemonRemoteProxy;
};

namespace {

// Holds the core, not the connection object, so it can outlive the latter; its requests then go to
// the error handler.
class SensorDaemonRemoteProxy final : public XPCRemoteObjectProxy, public SensorDaemonXPCProtocol {
public:
    SensorDaemonRemoteProxy(std::shared_ptr<XPCConnectionCore> connection,
                            std::function<void(const XPCError&)> errorHandler)
        : connection_(std::move(connection))
        , errorHandler_(std::move(errorHandler))
    {}

    void fetchLatestPlistWithReply(SensorDaemonReplyHandler reply) override
    {
        // The error handler is copied for each request, as one proxy can send many.
        connection_->send(std::move(reply), errorHandler_);
    }

private:
    std::shared_ptr<XPCConnectionCore> connection_;
    std::function<void(const XPCError&)> errorHandler_;
};

}  // namespace

// Ties the protocol's name to a factory, so that XPCConnection can make proxies without knowing
// their type.
template <> XPCInterface XPCInterface::interfaceWithProtocol<SensorDaemonXPCProtocol>()
{
    return XPCInterface(std::string(SensorDaemonXPCProtocol::protocolName),
                        [](std::shared_ptr<XPCConnectionCore> connection,
                           std::function<void(const XPCError&)> errorHandler) -> std::shared_ptr<XPCRemoteObjectProxy> {
                            return std::make_shared<SensorDaemonRemoteProxy>(std::move(connection),
                                                                             std::move(errorHandler));
                        });
}

std::shared_ptr<XPCConnection> XPCConnection::connectionWithMachServiceName(std::string name, Options options)
{
    return std::shared_ptr<XPCConnection>(new XPCConnection(std::move(name), options));
}

XPCConnection::XPCConnection(std::string name, Options options)
    : core_(std::make_shared<XPCConnectionCore>(std::move(name), options))
{}

// Clearing the handlers must come before invalidate(), which would otherwise set them off.
XPCConnection::~XPCConnection()
{
    // A connection nobody holds ends quietly: its messages still waiting
    // fail, but neither of its handlers runs any more.
    core_->setInvalidationHandler(nullptr);
    core_->setInterruptionHandler(nullptr);
    core_->invalidate();
    // Waits until the thread has failed the remaining messages, so their error handlers are done
    // when the destructor returns. When the last reference is dropped inside a handler on that
    // thread, it does not wait, and the rest runs afterwards.
    core_->release();
}

const std::string& XPCConnection::serviceName() const
{
    return core_->name();
}

// Affects proxies asked for from now on; those already handed out stay as they are.
void XPCConnection::setRemoteObjectInterface(XPCInterface interface)
{
    interface_ = std::make_unique<XPCInterface>(std::move(interface));
}

void XPCConnection::setInvalidationHandler(std::function<void()> handler)
{
    core_->setInvalidationHandler(std::move(handler));
}

void XPCConnection::setInterruptionHandler(std::function<void()> handler)
{
    core_->setInterruptionHandler(std::move(handler));
}

void XPCConnection::resume()
{
    core_->resume();
}

void XPCConnection::invalidate()
{
    core_->invalidate();
}

std::shared_ptr<XPCRemoteObjectProxy>
XPCConnection::remoteObjectProxyWithErrorHandler(std::function<void(const XPCError&)> errorHandler)
{
    // Without an interface there is no factory: the caller gets a plain base proxy, and the error
    // handler is dropped uncalled.
    if (!interface_) {
        return std::make_shared<XPCRemoteObjectProxy>();
    }
    return interface_->factory_(core_, std::move(errorHandler));
}

}  // namespace platform
