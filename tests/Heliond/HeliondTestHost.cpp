// The daemon's core as a program of its own, for tests: the socket, the tool,
// the allowed peer executable and the log file come from the command line
// (the real daemon takes none of them). Log lines are appended to the file.
//
//   HeliondTestHost --socket PATH --tool PATH --peer PATH --log PATH [--peer-identity-from-pid]

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "SensorDaemon.h"

int main(int argc, char** argv)
{
    SensorDaemonConfiguration configuration;
    std::string logPath;
    for (int i = 1; i < argc; ++i) {
        const std::string flag = argv[i];
        if (flag == "--peer-identity-from-pid") {
            configuration.peerIdentity = PeerRequirement::PeerIdentity::processIdentifier;
            continue;
        }
        if (i + 1 >= argc) {
            std::fprintf(stderr, "missing value for %s\n", flag.c_str());
            return 2;
        }
        const char* value = argv[++i];
        if (flag == "--socket") {
            configuration.socketPath = value;
        } else if (flag == "--tool") {
            configuration.toolPath = value;
        } else if (flag == "--peer") {
            configuration.peerExecutable = value;
        } else if (flag == "--log") {
            logPath = value;
        } else {
            std::fprintf(stderr, "unknown option %s\n", flag.c_str());
            return 2;
        }
    }
    const int log = ::open(logPath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (log < 0) {
        std::perror("log");
        return 2;
    }
    configuration.log = [log](const std::string& line) {
        const std::string text = line + "\n";
        [[maybe_unused]] const auto written = ::write(log, text.data(), text.size());
    };
    return runSensorDaemon(configuration);
}
