// A client of the sensor daemon for real runs against an installed daemon.
// Installed in the application executable's place, it is the client the
// daemon serves; run from anywhere else, it is a foreign program.
//
//   DaemonProbe watch MILLISECONDS
//     Fetches through the platform's client connection every MILLISECONDS,
//     for ever, printing one line per fetch: "sample BYTES PRESSURE" (the
//     sample's thermal pressure), "none" (the daemon has no sample), or
//     "error TEXT".
//   DaemonProbe pipeline SOCKET COUNT
//     Says hello and sends COUNT requests at once, then reads; prints
//     "replies N" with the number of replies that came.
//   DaemonProbe garbage SOCKET COUNT
//     Sends COUNT connections' worth of garbage frames; prints "sent N".
//   DaemonProbe board UID SECONDS
//     For SECONDS, keeps the activity board of the user UID fresh with a
//     record that claims a machine at its limits (Trapping, 9,999 W), owned
//     by that user: what any user can write.

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "ActivityRecords.h"
#include "virtualsoc/ActivityBoard.h"
#include "Platform/MachineClock.h"
#include "Platform/XPCConnection.h"
#include "Telemox/SensorDaemonWireCodec.h"
#include "Telemox/SensorDaemonXPCProtocol.h"

namespace {

constexpr const char* serviceName = KELVANE_PROBE_SERVICE_NAME;

int connectTo(const char* path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path, sizeof address.sun_path - 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::string pressureOf(const std::string& sample)
{
    const std::string key = "<key>thermal_pressure</key>";
    const auto at = sample.find(key);
    const auto open = sample.find("<string>", at);
    const auto close = sample.find("</string>", open);
    if (at == std::string::npos || open == std::string::npos || close == std::string::npos) {
        return "?";
    }
    return sample.substr(open + 8, close - open - 8);
}

int watch(int milliseconds)
{
    auto connection =
        platform::XPCConnection::connectionWithMachServiceName(serviceName, platform::XPCConnection::privileged);
    connection->setRemoteObjectInterface(
        platform::XPCInterface::interfaceWithProtocol<telemox::SensorDaemonXPCProtocol>());
    connection->setInterruptionHandler([] {});
    connection->resume();
    while (true) {
        auto done = std::make_shared<std::promise<std::string>>();
        auto once = std::make_shared<std::once_flag>();
        auto result = done->get_future();
        const auto proxy = std::dynamic_pointer_cast<telemox::SensorDaemonXPCProtocol>(
            connection->remoteObjectProxyWithErrorHandler([done, once](const platform::XPCError& error) {
                std::call_once(*once, [&] { done->set_value("error " + error.localizedDescription); });
            }));
        proxy->fetchLatestPlistWithReply(
            [done, once](std::optional<std::vector<std::uint8_t>> data, const std::optional<std::string>&) {
                std::call_once(*once, [&] {
                    if (!data) {
                        done->set_value("none");
                        return;
                    }
                    const std::string sample(data->begin(), data->end());
                    done->set_value("sample " + std::to_string(sample.size()) + " " + pressureOf(sample));
                });
            });
        const std::string line = result.wait_for(std::chrono::seconds(2)) == std::future_status::ready
                                     ? result.get()
                                     : "error no reply within 2 s";
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
        if (line.starts_with("error")) {
            // A connection that ended for good is made anew, as the
            // application's set-up does.
            connection = platform::XPCConnection::connectionWithMachServiceName(serviceName,
                                                                                platform::XPCConnection::privileged);
            connection->setRemoteObjectInterface(
                platform::XPCInterface::interfaceWithProtocol<telemox::SensorDaemonXPCProtocol>());
            connection->setInterruptionHandler([] {});
            connection->resume();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    }
}

int pipeline(const char* socket, std::uint64_t count)
{
    const int fd = connectTo(socket);
    if (fd < 0) {
        std::printf("replies 0\n");
        return 1;
    }
    std::vector<std::uint8_t> bytes = *telemox::SensorDaemonWireCodec::encodeHello();
    for (std::uint64_t id = 1; id <= count; ++id) {
        const auto request = telemox::SensorDaemonWireCodec::encodeRequest(telemox::SensorDaemonRequest{id});
        bytes.insert(bytes.end(), request.begin(), request.end());
    }
    ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    telemox::SensorDaemonFrameBuffer inbound;
    std::uint64_t replies = 0;
    std::vector<std::uint8_t> chunk(std::size_t{256} * 1024);
    while (replies < count) {
        const ssize_t got = ::recv(fd, chunk.data(), chunk.size(), 0);
        if (got <= 0) {
            break;
        }
        inbound.append(std::span<const std::uint8_t>(chunk.data(), static_cast<std::size_t>(got)));
        for (auto next = inbound.next(); next && *next; next = inbound.next()) {
            replies += (*next)->type == telemox::SensorDaemonFrameType::reply ? 1 : 0;
        }
    }
    ::close(fd);
    std::printf("replies %llu\n", static_cast<unsigned long long>(replies));
    return replies == count ? 0 : 1;
}

int garbage(const char* socket, int count)
{
    std::vector<std::uint8_t> bytes(4096);
    int sent = 0;
    for (int i = 0; i < count; ++i) {
        for (std::size_t b = 0; b < bytes.size(); ++b) {
            bytes[b] = static_cast<std::uint8_t>((b * 131 + static_cast<std::size_t>(i) * 7) & 0xff);
        }
        // Every other one starts like a frame, with a huge length.
        if (i % 2 == 0) {
            std::memcpy(bytes.data(), "KVXP\x02\0\0\0\xff\xff\xff\xff", 12);
        }
        const int fd = connectTo(socket);
        if (fd >= 0) {
            sent += ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT) > 0 ? 1 : 0;
            ::close(fd);
        }
    }
    std::printf("sent %d\n", sent);
    return 0;
}

int board(std::uint32_t uid, int seconds)
{
    platform::BootTimeClock clock;
    const auto path = platform::ActivityBoard::pathForUser(uid);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
        // A machine at its limits, in what could be any user's record.
        platform::ActivityRecord record = activityRecord(clock.now(), uid);
        record.thermalPressure = platform::ThermalPressure::trapping;
        record.gpuBusy = record.neuralEngineBusy = 1.0;
        record.cpuPowerW = record.gpuPowerW = record.neuralEnginePowerW = record.systemPowerW = 9999;
        if (!platform::ActivityBoard::write(path, record) || ::chown(path.c_str(), uid, uid) != 0) {
            std::printf("cannot write %s\n", path.c_str());
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    std::filesystem::remove(path);
    std::printf("boarded\n");
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "watch" && argc == 3) {
        return watch(std::atoi(argv[2]));
    }
    if (mode == "pipeline" && argc == 4) {
        return pipeline(argv[2], std::strtoull(argv[3], nullptr, 10));
    }
    if (mode == "board" && argc == 4) {
        return board(static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10)), std::atoi(argv[3]));
    }
    if (mode == "garbage" && argc == 4) {
        return garbage(argv[2], std::atoi(argv[3]));
    }
    std::fprintf(stderr, "usage: DaemonProbe watch MS | pipeline SOCKET N | garbage SOCKET N | board UID S\n");
    return 2;
}
