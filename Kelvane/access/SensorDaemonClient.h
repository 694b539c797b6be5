#pragma once

// The application's client of the privileged daemon (Heliond). It keeps at
// most one privileged connection to the daemon's service and sends the
// daemon's one message, fetchLatestPlistWithReply:. A fetch always ends, and
// ends once: with the reply, with the connection's error, or with a time-out
// after 2.0 s, whichever comes first; the others change nothing. A request is
// never cancelled: a reply that comes after the time-out is dropped.
//
// The client is owned through a shared pointer: the connection's handlers
// hold it weakly.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform {
class TimerQueue;
class XPCConnection;
}  // namespace platform

// An error of a fetch, shaped like a platform error object.
struct SensorDaemonError {
    static constexpr const char* domain = "Kelvane.SensorDaemon";

    int code = 0;
    std::string localizedDescription;

    friend bool operator==(const SensorDaemonError&, const SensorDaemonError&) = default;
};

class SensorDaemonClient : public std::enable_shared_from_this<SensorDaemonClient> {
public:
    using Bytes = std::vector<std::uint8_t>;
    // The sample bytes (nothing when the daemon holds none yet), or the error.
    using Completion = std::function<void(std::optional<Bytes> data, std::optional<SensorDaemonError> error)>;
    using SystemLog = std::function<void(const std::string& line)>;

    static constexpr std::chrono::milliseconds replyTimeout{2000};
    static constexpr std::chrono::milliseconds syncFetchBound{1500};

    // A client without a connection. Time-outs run on the given queue (the
    // global queue by default); the system-log line of a connection error
    // goes to the given sink (the system log by default).
    static std::shared_ptr<SensorDaemonClient> make(platform::TimerQueue* timeouts = nullptr, SystemLog systemLog = {});

    ~SensorDaemonClient();
    SensorDaemonClient(const SensorDaemonClient&) = delete;
    SensorDaemonClient& operator=(const SensorDaemonClient&) = delete;

    // Makes and resumes the privileged connection to the service when none
    // exists; otherwise nothing. Never fails: a daemon that cannot be reached
    // shows at the first fetch.
    void connect(const std::string& machServiceName);

    // One request. Without a connection the completion runs at once, on the
    // caller's thread, with nothing and no error. Otherwise it runs exactly
    // once on a thread of the connection or of the time-out queue.
    void fetchLatestPlist(Completion completion);

    // Run by the connection's invalidation and interruption handlers: forgets
    // the connection (without invalidating it). Later fetches yield nothing
    // until connect() is called again.
    void handleConnectionLoss();

    // The connection, read or taken under the client's lock.
    bool hasConnection() const;
    std::shared_ptr<platform::XPCConnection> connection() const;
    std::shared_ptr<platform::XPCConnection> takeConnection();

    // The blocking fetch for a thread that may wait (never the GUI thread):
    // nothing at once without a connection; otherwise the fetched sample, or
    // nothing when the fetch failed, yielded nothing or did not end within the
    // bound. A fetch still running at the bound is left to end by itself (at
    // the latest at its time-out); its result is dropped.
    std::optional<Bytes> fetchLatestPlistSync(std::chrono::nanoseconds bound = syncFetchBound);

private:
    SensorDaemonClient(platform::TimerQueue& timeouts, SystemLog systemLog);
    // What the handlers run: drops the connection only while it is the lost one.
    void handleConnectionLoss(const platform::XPCConnection* lost);

    platform::TimerQueue& timeouts_;
    SystemLog systemLog_;

    mutable std::mutex lock_;  // guards connection_
    std::shared_ptr<platform::XPCConnection> connection_;
};
