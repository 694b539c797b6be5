#pragma once

// A connection to a privileged service, shaped like an XPC connection to a
// Mach service. Here the service is a Unix-domain stream socket,
// "<service folder>/<service name>.sock", in a folder only root may change,
// and messages travel in the frames of Telemox's SensorDaemonWireCodec.
//
//   auto connection = XPCConnection::connectionWithMachServiceName(name, XPCConnection::privileged);
//   connection->setRemoteObjectInterface(XPCInterface::interfaceWithProtocol<SensorDaemonXPCProtocol>());
//   connection->setInvalidationHandler(...);
//   connection->setInterruptionHandler(...);
//   connection->resume();
//   auto proxy = connection->remoteObjectProxyWithErrorHandler([](const XPCError& error) { ... });
//   if (auto daemon = std::dynamic_pointer_cast<SensorDaemonXPCProtocol>(proxy)) daemon->fetchLatestPlistWithReply(...);
//
// The socket is opened with the first message, not at resume(). A service
// whose queue of new connections is full is waited for, in the kernel's own
// queue of connecting clients (so that the first place that frees is this
// connection's, whatever flood of connections another process makes), for up
// to connectRetryLimit. With the
// privileged option the service must run as root (the peer credentials of the
// socket); otherwise the connection is invalidated. A connection that ends
// before the service has greeted it (no such service, refused, another
// protocol, not root) is invalidated for good: every later message fails. One
// that ends after the greeting (the service went away) is interrupted: the
// messages waiting for a reply fail, and the next message opens a new socket.
//
// Every handler (replies, proxy errors, invalidation, interruption) runs on
// the connection's own thread, one at a time, never inside a call of the
// caller's. Each message gets either its reply or one call of its proxy's
// error handler, never both. When a connection ends, its invalidation or
// interruption handler runs before the messages waiting on it fail.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace platform {

// A connection failure, shaped like a platform error object.
struct XPCError {
    static constexpr std::string_view domain = "NSCocoaErrorDomain";
    static constexpr int interrupted = 4097;
    static constexpr int invalid = 4099;

    int code = invalid;
    std::string localizedDescription;
    // The service answered, but not with the remote interface's protocol: a
    // proxy of it conforms to nothing.
    bool interfaceMismatch = false;
};

// The folder in which services are found; a build setting, changed by tests.
std::filesystem::path machServiceFolder();
void setMachServiceFolder(std::filesystem::path folder);
// "<folder>/<service name>.sock".
std::filesystem::path machServiceSocketPath(std::string_view serviceName);

class XPCConnectionCore;

// What a proxy is: every proxy derives from this, and a proxy made from an
// interface also derives from that interface's protocol.
class XPCRemoteObjectProxy {
public:
    virtual ~XPCRemoteObjectProxy() = default;
};

// The remote interface of a connection, made from the protocol it carries.
class XPCInterface {
public:
    using ProxyFactory = std::function<std::shared_ptr<XPCRemoteObjectProxy>(
        std::shared_ptr<XPCConnectionCore> connection, std::function<void(const XPCError&)> errorHandler)>;

    template <class Protocol> static XPCInterface interfaceWithProtocol();

    const std::string& protocolName() const { return protocolName_; }

private:
    friend class XPCConnection;
    XPCInterface(std::string protocolName, ProxyFactory factory)
        : protocolName_(std::move(protocolName))
        , factory_(std::move(factory))
    {}

    std::string protocolName_;
    ProxyFactory factory_;
};

}  // namespace platform

namespace telemox {
class SensorDaemonXPCProtocol;
}

namespace platform {

// The one protocol this stand-in carries.
template <> XPCInterface XPCInterface::interfaceWithProtocol<telemox::SensorDaemonXPCProtocol>();

class XPCConnection {
public:
    // How long a connection waits for room in a service whose queue of new
    // connections is full.
    static constexpr std::chrono::milliseconds connectRetryLimit{2000};

    enum Options : std::uint64_t {
        none = 0,
        // The service runs in the system's domain, as root.
        privileged = std::uint64_t{1} << 12,
    };

    static std::shared_ptr<XPCConnection> connectionWithMachServiceName(std::string name, Options options);
    // Ends the connection quietly: messages still waiting fail through their
    // proxies' error handlers; the invalidation and interruption handlers do
    // not run.
    ~XPCConnection();

    XPCConnection(const XPCConnection&) = delete;
    XPCConnection& operator=(const XPCConnection&) = delete;

    const std::string& serviceName() const;

    // Set before resume().
    void setRemoteObjectInterface(XPCInterface interface);
    void setInvalidationHandler(std::function<void()> handler);
    void setInterruptionHandler(std::function<void()> handler);

    // Starts the connection's thread. Messages sent before wait for it.
    void resume();
    // Ends the connection for good: messages still waiting fail, the
    // invalidation handler runs once, and the connection's thread ends.
    void invalidate();

    // A proxy of the remote object. Without a remote interface it conforms to
    // no protocol. The error handler runs once for each message sent through
    // this proxy that fails.
    std::shared_ptr<XPCRemoteObjectProxy>
    remoteObjectProxyWithErrorHandler(std::function<void(const XPCError&)> errorHandler);

private:
    XPCConnection(std::string name, Options options);

    std::shared_ptr<XPCConnectionCore> core_;
    std::unique_ptr<XPCInterface> interface_;
};

}  // namespace platform
