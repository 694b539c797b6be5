/*
 * Serves the sensor daemon's framed protocol on a Unix socket from one background thread, with
 * replies the test chooses. The test's calls only change values and flags under the mutex; those
 * that need prompt action also wake the thread through an eventfd. The thread's loop carries out
 * such orders, polls, serves its clients and then accepts new ones. A client must send a hello
 * before its requests, which are answered at once or held until release. The connection list is
 * local to the thread and needs no lock.
 */
#include "FakeSensorDaemon.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <list>

#include "DaemonProcess.h"
#include "Telemox/SensorDaemonWireCodec.h"

using telemox::SensorDaemonFrameBuffer;
using telemox::SensorDaemonFrameType;
using telemox::SensorDaemonWireCodec;

struct FakeSensorDaemon::Connection {
    int fd;
    SensorDaemonFrameBuffer frames;
    bool greeted = false;
    // Ids of unanswered requests in order of arrival. They get the reply set at the time of
    // release, not the one set when they came in.
    std::vector<std::uint64_t> held;
};

namespace {

void sendAll(int fd, const std::vector<std::uint8_t>& bytes)
{
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // One send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a vanished
        // client into an error return instead of a SIGPIPE that would end the test.
        const ssize_t now = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (now <= 0) {
            return;
        }
        sent += static_cast<std::size_t>(now);
    }
}

}  // namespace

FakeSensorDaemon::FakeSensorDaemon(std::filesystem::path socketPath)
    : path_(std::move(socketPath))
{
    const sockaddr_un address = unixSocketAddress(path_);
    ::unlink(path_.c_str());
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // The file mode is widened before listen, so no client can connect while the narrower mode
    // still applies.
    listening_ = listener_ >= 0 && wake_ >= 0 &&
                 ::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                 ::chmod(path_.c_str(), 0666) == 0 && ::listen(listener_, 16) == 0;
    thread_ = std::thread([this] { run(); });
}

FakeSensorDaemon::~FakeSensorDaemon()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    // The flag must be set before the wake-up, or the thread could check it too early and go back
    // to sleep in poll. The descriptors are closed only after the join, since the thread uses them
    // until then.
    wake();
    thread_.join();
    ::close(listener_);
    ::close(wake_);
    ::unlink(path_.c_str());
}

void FakeSensorDaemon::wake()
{
    const std::uint64_t one = 1;
    // Several wake-ups before the next read add up in one counter and cause a single pass, which
    // is enough because the orders are flags.
    [[maybe_unused]] const auto written = ::write(wake_, &one, sizeof one);
}

void FakeSensorDaemon::setReply(std::optional<Bytes> data, std::optional<std::string> message)
{
    std::lock_guard lock(mutex_);
    data_ = std::move(data);
    message_ = std::move(message);
}

void FakeSensorDaemon::hold()
{
    std::lock_guard lock(mutex_);
    holding_ = true;
}

void FakeSensorDaemon::release()
{
    {
        std::lock_guard lock(mutex_);
        holding_ = false;
        // A one-time order for the requests already held, whereas clearing holding_ lets later
        // ones be answered directly.
        releasing_ = true;
    }
    wake();
}

void FakeSensorDaemon::dropConnections()
{
    {
        std::lock_guard lock(mutex_);
        // Affects the connections open when the thread gets to it; clients may connect again
        // afterwards.
        dropping_ = true;
    }
    wake();
}

void FakeSensorDaemon::refuseConnections()
{
    std::lock_guard lock(mutex_);
    refusing_ = true;
}

void FakeSensorDaemon::speakAnotherProtocol()
{
    std::lock_guard lock(mutex_);
    // Read when a client is greeted, so it has no effect on connections that have already
    // exchanged hellos.
    otherProtocol_ = true;
}

std::size_t FakeSensorDaemon::requestCount() const
{
    std::lock_guard lock(mutex_);
    return requests_;
}

bool FakeSensorDaemon::waitForRequests(std::size_t count, std::chrono::milliseconds limit) const
{
    std::unique_lock lock(mutex_);
    // The count is the total since construction, so the call returns at once if that many requests
    // have already come.
    return changed_.wait_for(lock, limit, [&] { return requests_ >= count; });
}

void FakeSensorDaemon::reply(Connection& connection, std::uint64_t id)
{
    std::optional<Bytes> data;
    std::optional<std::string> message;
    {
        // Copies the reply so that a send that blocks does not keep the mutex from the test's
        // thread.
        std::lock_guard lock(mutex_);
        data = data_;
        message = message_;
    }
    std::optional<std::span<const std::uint8_t>> bytes;
    if (data) {
        // The span points into the local copy, which must live until the frame is encoded.
        bytes = std::span<const std::uint8_t>(*data);
    }
    if (auto frame = SensorDaemonWireCodec::encodeReply(id, bytes, message)) {
        sendAll(connection.fd, *frame);
    }
}

void FakeSensorDaemon::greet(Connection& connection)
{
    connection.greeted = true;
    telemox::SensorDaemonHello hello = telemox::SensorDaemonHello::current();
    {
        std::lock_guard lock(mutex_);
        if (otherProtocol_) {
            hello.protocolName = "AnotherDaemonXPCProtocol";
        }
    }
    sendAll(connection.fd, *SensorDaemonWireCodec::encodeHello(hello));
}

bool FakeSensorDaemon::answerRequest(Connection& connection, const std::vector<std::uint8_t>& bytes)
{
    const auto request = SensorDaemonWireCodec::decodeRequest(bytes);
    bool holding;
    {
        std::lock_guard lock(mutex_);
        // Counted before the decoding result is checked, so a malformed request also wakes
        // waitForRequests. The wake-up comes before the reply is sent, so a waiter cannot assume
        // that the client has its answer.
        ++requests_;
        holding = holding_;
    }
    changed_.notify_all();
    if (!request) {
        return false;
    }
    if (holding) {
        connection.held.push_back(request->requestID);
    } else {
        reply(connection, request->requestID);
    }
    return true;
}

bool FakeSensorDaemon::serve(Connection& connection)
{
    std::uint8_t chunk[4096];
    // Reads at most 4096 bytes per pass; poll reports the socket again while more is waiting.
    const ssize_t got = ::recv(connection.fd, chunk, sizeof chunk, MSG_DONTWAIT);
    if (got <= 0) {
        return false;
    }
    connection.frames.append(std::span<const std::uint8_t>(chunk, static_cast<std::size_t>(got)));
    // One read can bring several frames, such as a hello and a request together, so all complete
    // ones are handled before returning.
    while (true) {
        auto next = connection.frames.next();
        if (!next) {
            return false;
        }
        if (!*next) {
            return true;  // the rest of a frame is still to come
        }
        const telemox::SensorDaemonFrame& frame = **next;
        if (frame.type == SensorDaemonFrameType::hello && !connection.greeted) {
            greet(connection);
        } else if (frame.type != SensorDaemonFrameType::request || !connection.greeted ||
                   !answerRequest(connection, frame.bytes)) {
            return false;
        }
    }
}

int FakeSensorDaemon::acceptConnection()
{
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    bool refusing;
    {
        std::lock_guard lock(mutex_);
        refusing = refusing_;
    }
    // A refused client is accepted and then closed: its connect succeeds but the stream ends. Left
    // in the queue, it would make poll return at once each time.
    if (fd >= 0 && refusing) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool FakeSensorDaemon::followOrders(std::list<Connection>& connections)
{
    bool releasing;
    bool dropping;
    {
        std::lock_guard lock(mutex_);
        if (stopping_) {
            return false;
        }
        // Taking and clearing each flag under one lock makes an order run once, and one given
        // later stays for the next pass.
        releasing = std::exchange(releasing_, false);
        dropping = std::exchange(dropping_, false);
    }
    // Dropping goes first, so when both orders are pending the held requests vanish unanswered
    // with their connections.
    if (dropping) {
        for (Connection& connection : connections) {
            ::close(connection.fd);
        }
        connections.clear();
    }
    if (releasing) {
        for (Connection& connection : connections) {
            for (const std::uint64_t id : std::exchange(connection.held, {})) {
                reply(connection, id);
            }
        }
    }
    return true;
}

void FakeSensorDaemon::serveReady(std::list<Connection>& connections, const std::vector<pollfd>& fds)
{
    // Entries 0 and 1 are the eventfd and the listener. The index advances even after an erase,
    // because fds keeps its size: with clients at 2, 3 and 4, removing the one at 3 leads on to
    // the one at 4.
    std::size_t index = 2;
    for (auto it = connections.begin(); it != connections.end(); ++index) {
        if (fds[index].revents == 0 || serve(*it)) {
            ++it;
        } else {
            ::close(it->fd);
            it = connections.erase(it);
        }
    }
}

void FakeSensorDaemon::run()
{
    std::list<Connection> connections;
    while (followOrders(connections)) {
        std::vector<pollfd> fds{{wake_, POLLIN, 0}, {listener_, POLLIN, 0}};
        fds.reserve(2 + connections.size());
        for (const Connection& connection : connections) {
            fds.push_back({connection.fd, POLLIN, 0});
        }
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            continue;
        }
        if (fds[0].revents) {
            std::uint64_t count;
            // Resets the counter; otherwise poll would keep returning immediately.
            [[maybe_unused]] const auto got = ::read(wake_, &count, sizeof count);
        }
        // Must run before a new client is appended, as that one has no entry in fds yet.
        serveReady(connections, fds);
        if (fds[1].revents) {
            if (const int fd = acceptConnection(); fd >= 0) {
                connections.push_back(Connection{fd});
            }
        }
    }
    for (Connection& connection : connections) {
        ::close(connection.fd);
    }
}
