// A stand-in for the powermetrics tool that a test drives step by step.
//
//   FakePowermetrics --control FOLDER [arguments...]
//     Records "<pid>\t<arguments>" in FOLDER/invocations, then takes commands,
//     one a line, from the FIFO FOLDER/<pid>.in and answers "ok" on
//     FOLDER/<pid>.out once each is done:
//       out HEX        writes the bytes to standard output in one write
//       fill N HEX     writes N copies of the byte to standard output
//       err N          writes N bytes to standard error
//       exit CODE      ends with the exit code (no answer)
//     When the test closes its end it waits for a signal.
//
//   FakePowermetrics --every MILLISECONDS [arguments...]
//     Writes a small property-list sample and a NUL at that interval.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Base/Io.h"

namespace {

bool writeAll(int fd, const char* data, std::size_t size)
{
    return base::writeAll(fd, std::string_view(data, size));
}

int nibble(char digit)
{
    return digit <= '9' ? digit - '0' : (digit | 0x20) - 'a' + 10;
}

std::string fromHex(const std::string& hex)
{
    std::string bytes;
    bytes.reserve(hex.size() / 2);
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<char>(nibble(hex[i]) << 4 | nibble(hex[i + 1])));
    }
    return bytes;
}

[[noreturn]] void waitForSignal()
{
    sigset_t none;
    sigemptyset(&none);
    while (true) {
        ::sigsuspend(&none);
    }
}

int runEvery(int milliseconds)
{
    const std::string sample =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
        "<key>thermal_pressure</key><string>Nominal</string>\n</dict>\n</plist>\n";
    while (true) {
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
        if (!writeAll(STDOUT_FILENO, sample.data(), sample.size() + 1)) {  // with the NUL
            return 0;
        }
    }
}

// Writes `count` copies of the byte; stops when the reader has gone.
void writeRepeated(int fd, std::size_t count, char byte)
{
    const std::string chunk(std::size_t{64} * 1024, byte);
    while (count > 0) {
        const std::size_t now = std::min(count, chunk.size());
        if (!writeAll(fd, chunk.data(), now)) {
            break;
        }
        count -= now;
    }
}

// Appends "<pid>\t<arguments>" to FOLDER/invocations.
bool recordInvocation(const std::string& folder, pid_t pid, int argc, char** argv)
{
    std::string line = std::to_string(pid) + "\t";
    for (int i = 0; i < argc; ++i) {
        line += (i ? " " : "") + std::string(argv[i]);
    }
    line += "\n";
    const int invocations = ::open((folder + "/invocations").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (invocations < 0 || !writeAll(invocations, line.data(), line.size())) {
        return false;
    }
    ::close(invocations);
    return true;
}

// Carries out one command line (without its newline).
void obey(const std::string& command)
{
    const std::size_t space = command.find(' ');
    const std::string verb = command.substr(0, space);
    const std::string rest = space == std::string::npos ? std::string() : command.substr(space + 1);
    if (verb == "out") {
        const std::string bytes = fromHex(rest);
        writeAll(STDOUT_FILENO, bytes.data(), bytes.size());
    } else if (verb == "fill") {
        const std::size_t split = rest.find(' ');
        writeRepeated(STDOUT_FILENO, std::stoull(rest.substr(0, split)), fromHex(rest.substr(split + 1)).at(0));
    } else if (verb == "err") {
        writeRepeated(STDERR_FILENO, std::stoull(rest), 'e');
    } else if (verb == "exit") {
        std::_Exit(std::atoi(rest.c_str()));
    }
}

int runControlled(const std::string& folder, int argc, char** argv)
{
    const pid_t pid = ::getpid();
    const std::string in = folder + "/" + std::to_string(pid) + ".in";
    const std::string out = folder + "/" + std::to_string(pid) + ".out";
    if (::mkfifo(in.c_str(), 0600) != 0 || ::mkfifo(out.c_str(), 0600) != 0) {
        return 2;
    }
    if (!recordInvocation(folder, pid, argc, argv)) {
        return 2;
    }

    FILE* commands = std::fopen(in.c_str(), "re");
    const int answers = ::open(out.c_str(), O_WRONLY | O_CLOEXEC);
    if (!commands || answers < 0) {
        return 2;
    }
    char* text = nullptr;
    std::size_t capacity = 0;
    ssize_t length;
    while ((length = ::getline(&text, &capacity, commands)) > 0) {
        std::string command(text, static_cast<std::size_t>(length));
        if (!command.empty() && command.back() == '\n') {
            command.pop_back();
        }
        obey(command);
        writeAll(answers, "ok\n", 3);
    }
    waitForSignal();
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc >= 3 && std::strcmp(argv[1], "--control") == 0) {
        return runControlled(argv[2], argc - 3, argv + 3);
    }
    if (argc >= 3 && std::strcmp(argv[1], "--every") == 0) {
        return runEvery(std::atoi(argv[2]));
    }
    std::fprintf(stderr, "usage: FakePowermetrics --control FOLDER | --every MILLISECONDS [arguments...]\n");
    return 2;
}
