#pragma once

// The daemon's remote interface, shared by the application and the daemon.
//
// One message crosses: fetchLatestPlistWithReply:. It carries nothing but the
// reply, which the daemon calls exactly once, at once, with the newest
// complete powermetrics sample it holds (one XML property list without the
// NUL that ends it in the tool's output; absent before the first sample) and
// a failure message (absent; when present the caller treats the request as
// failed, takes the message as the failure's description and ignores the
// data). The bytes are copied across the connection; each side owns its copy.
//
// On this platform the connection is a Unix-domain stream socket and the
// message travels in the frames of SensorDaemonWireCodec.h, which also names
// this protocol in its handshake.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Telemox/TelemoxExport.h"

namespace telemox {

// The reply: the sample bytes or nothing, and a failure message or nothing.
using SensorDaemonReplyHandler =
    std::function<void(std::optional<std::vector<std::uint8_t>> data, std::optional<std::string> message)>;

class TELEMOX_EXPORT SensorDaemonXPCProtocol {
public:
    // The name both sides announce in the handshake.
    static constexpr std::string_view protocolName = "SensorDaemonXPCProtocol";
    // The one message.
    static constexpr std::string_view fetchLatestPlistSelector = "fetchLatestPlistWithReply:";

    virtual ~SensorDaemonXPCProtocol() = default;

    // Implemented by the daemon's service object and by the application's
    // proxy of it. The reply may run on another thread than the caller's.
    virtual void fetchLatestPlistWithReply(SensorDaemonReplyHandler reply) = 0;
};

}  // namespace telemox
