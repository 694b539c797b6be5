#pragma once

// An in-process stand-in for the sensor daemon on a real socket, for tests of
// the application's client. It speaks the daemon's wire protocol on its own
// thread and answers each request with the reply the test sets, at once or
// when the test releases it. It checks no peer.

#include <poll.h>

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

class FakeSensorDaemon {
public:
    using Bytes = std::vector<std::uint8_t>;

    // Binds and listens at the path, then serves on a thread of its own.
    explicit FakeSensorDaemon(std::filesystem::path socketPath);
    ~FakeSensorDaemon();
    FakeSensorDaemon(const FakeSensorDaemon&) = delete;
    FakeSensorDaemon& operator=(const FakeSensorDaemon&) = delete;

    bool listening() const { return listening_; }

    // The reply every request gets.
    void setReply(std::optional<Bytes> data, std::optional<std::string> message = std::nullopt);
    // While holding, requests wait unanswered until release().
    void hold();
    void release();
    // Closes every connection (the daemon went away) without answering.
    void dropConnections();
    // Closes new connections unread, as for a refused peer.
    void refuseConnections();
    // Greets with the name of another protocol.
    void speakAnotherProtocol();

    std::size_t requestCount() const;
    // Waits in real time, at most the limit, for the count of requests.
    bool waitForRequests(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

private:
    struct Connection;
    void run();
    void wake();
    // Drops the connections or answers the held requests as the test asked;
    // false once the daemon is stopping.
    bool followOrders(std::list<Connection>& connections);
    // Serves each connection that poll found ready (fds from the third on).
    void serveReady(std::list<Connection>& connections, const std::vector<pollfd>& fds);
    // Reads what the connection sent and answers its whole frames; false
    // when the connection is to be closed (gone, broken or out of turn).
    bool serve(Connection& connection);
    void greet(Connection& connection);
    bool answerRequest(Connection& connection, const std::vector<std::uint8_t>& bytes);
    void reply(Connection& connection, std::uint64_t id);
    int acceptConnection();

    std::filesystem::path path_;
    int listener_ = -1;
    int wake_ = -1;
    bool listening_ = false;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::optional<Bytes> data_;
    std::optional<std::string> message_;
    bool holding_ = false;
    bool releasing_ = false;
    bool dropping_ = false;
    bool refusing_ = false;
    bool otherProtocol_ = false;
    bool stopping_ = false;
    std::size_t requests_ = 0;
    std::thread thread_;
};
