#include "access/SensorDaemonClient.h"

#include <syslog.h>

#include <condition_variable>

#include "Platform/TimerQueue.h"
#include "Platform/XPCConnection.h"
#include "Telemox/SensorDaemonXPCProtocol.h"

using telemox::SensorDaemonXPCProtocol;

namespace {

// Makes one pending fetch end exactly once. The first ending takes the
// completion out under the lock and runs it after releasing it: the
// completion takes locks of its own (the blocking fetch's box), and the
// other endings of the same request must never wait for it.
class ResumeBox {
public:
    explicit ResumeBox(SensorDaemonClient::Completion completion)
        : continuation_(std::move(completion))
    {}

    void resume(std::optional<SensorDaemonClient::Bytes> data, std::optional<SensorDaemonError> error)
    {
        SensorDaemonClient::Completion continuation;
        {
            std::lock_guard lock(lock_);
            if (didResume_) {
                return;
            }
            didResume_ = true;
            continuation = std::move(continuation_);
        }
        continuation(std::move(data), std::move(error));
    }

private:
    std::mutex lock_;  // guards didResume_ and the resumption
    bool didResume_ = false;
    SensorDaemonClient::Completion continuation_;
};

// Carries one fetch result to a thread that waits for it, with the bound of
// the wait running on the time-out queue.
class DataBox {
public:
    void set(std::optional<SensorDaemonClient::Bytes> value)
    {
        std::lock_guard lock(lock_);
        if (!signalled_ && !timedOut_) {
            value_ = std::move(value);
            signalled_ = true;
            wake_.notify_all();
        }
    }

    void expire()
    {
        std::lock_guard lock(lock_);
        timedOut_ = true;
        wake_.notify_all();
    }

    std::optional<SensorDaemonClient::Bytes> wait()
    {
        std::unique_lock lock(lock_);
        wake_.wait(lock, [this] { return signalled_ || timedOut_; });
        return signalled_ ? std::move(value_) : std::nullopt;
    }

private:
    std::mutex lock_;  // guards the fields below
    std::condition_variable wake_;
    std::optional<SensorDaemonClient::Bytes> value_;
    bool signalled_ = false;
    bool timedOut_ = false;
};

void writeSystemLog(const std::string& line)
{
    ::syslog(LOG_ERR, "%s", line.c_str());
}

}  // namespace

std::shared_ptr<SensorDaemonClient> SensorDaemonClient::make(platform::TimerQueue* timeouts, SystemLog systemLog)
{
    return std::shared_ptr<SensorDaemonClient>(new SensorDaemonClient(
        timeouts ? *timeouts : platform::globalQueue(), systemLog ? std::move(systemLog) : writeSystemLog));
}

SensorDaemonClient::SensorDaemonClient(platform::TimerQueue& timeouts, SystemLog systemLog)
    : timeouts_(timeouts)
    , systemLog_(std::move(systemLog))
{}

SensorDaemonClient::~SensorDaemonClient() = default;

void SensorDaemonClient::connect(const std::string& machServiceName)
{
    std::lock_guard lock(lock_);
    if (connection_) {
        return;
    }
    auto connection =
        platform::XPCConnection::connectionWithMachServiceName(machServiceName, platform::XPCConnection::privileged);
    connection->setRemoteObjectInterface(platform::XPCInterface::interfaceWithProtocol<SensorDaemonXPCProtocol>());
    // Each handler drops only its own connection: the late end of a connection
    // already replaced must not take the newer one with it.
    std::weak_ptr<SensorDaemonClient> weakSelf = weak_from_this();
    const platform::XPCConnection* own = connection.get();
    const auto lost = [weakSelf, own] {
        if (auto self = weakSelf.lock()) {
            self->handleConnectionLoss(own);
        }
    };
    connection->setInvalidationHandler(lost);
    connection->setInterruptionHandler(lost);
    connection->resume();
    connection_ = std::move(connection);
}

void SensorDaemonClient::handleConnectionLoss()
{
    std::shared_ptr<platform::XPCConnection> dropped;
    {
        std::lock_guard lock(lock_);
        dropped = std::move(connection_);
    }
    // Released outside the lock.
}

void SensorDaemonClient::handleConnectionLoss(const platform::XPCConnection* lost)
{
    std::shared_ptr<platform::XPCConnection> dropped;
    {
        std::lock_guard lock(lock_);
        if (connection_.get() == lost) {
            dropped = std::move(connection_);
        }
    }
}

bool SensorDaemonClient::hasConnection() const
{
    std::lock_guard lock(lock_);
    return connection_ != nullptr;
}

std::shared_ptr<platform::XPCConnection> SensorDaemonClient::connection() const
{
    std::lock_guard lock(lock_);
    return connection_;
}

std::shared_ptr<platform::XPCConnection> SensorDaemonClient::takeConnection()
{
    std::lock_guard lock(lock_);
    return std::move(connection_);
}

void SensorDaemonClient::fetchLatestPlist(Completion completion)
{
    const std::shared_ptr<platform::XPCConnection> connection = this->connection();
    if (!connection) {
        completion(std::nullopt, std::nullopt);
        return;
    }

    auto box = std::make_shared<ResumeBox>(std::move(completion));

    // The time-out keeps the box until it has run, also after an earlier end.
    timeouts_.asyncAfter(replyTimeout, [box] {
        box->resume(std::nullopt, SensorDaemonError{4, "Sensor daemon did not respond within 2 seconds."});
    });

    const auto proxy =
        connection->remoteObjectProxyWithErrorHandler([box, systemLog = systemLog_](const platform::XPCError& error) {
            // A daemon that greets with another protocol offers no proxy of
            // this one: the request ends as a proxy that does not conform.
            if (error.interfaceMismatch) {
                box->resume(std::nullopt, SensorDaemonError{3, "XPC proxy is unavailable."});
                return;
            }
            // Written on every call, even when the request has already ended.
            systemLog("Kelvane sensor daemon XPC error: " + error.localizedDescription);
            box->resume(std::nullopt, SensorDaemonError{2, error.localizedDescription});
        });
    const auto daemon = std::dynamic_pointer_cast<SensorDaemonXPCProtocol>(proxy);
    if (!daemon) {
        box->resume(std::nullopt, SensorDaemonError{3, "XPC proxy is unavailable."});
        return;
    }
    daemon->fetchLatestPlistWithReply(
        [box](std::optional<std::vector<std::uint8_t>> data, std::optional<std::string> message) {
            if (message) {
                box->resume(std::nullopt, SensorDaemonError{1, *message});
            } else {
                box->resume(std::move(data), std::nullopt);
            }
        });
}

std::optional<SensorDaemonClient::Bytes> SensorDaemonClient::fetchLatestPlistSync(std::chrono::nanoseconds bound)
{
    if (!hasConnection()) {
        return std::nullopt;
    }
    auto box = std::make_shared<DataBox>();
    fetchLatestPlist([box](std::optional<Bytes> data, const std::optional<SensorDaemonError>& error) {
        box->set(error ? std::nullopt : std::move(data));
    });
    timeouts_.asyncAfter(bound, [box] { box->expire(); });
    return box->wait();
}
