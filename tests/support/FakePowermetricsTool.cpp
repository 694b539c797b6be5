/*
 * Drives a separately running process through one folder. A generated script starts the program
 * with that folder, the program logs its starts there, and two named pipes per process id carry
 * command lines and answers. A test waits for a start in the log, attaches to its process id and
 * sends commands, each blocking until "ok" comes back, except for the exit command. The log is
 * read afresh on every query, so no copy of it can go stale.
 */
#include "FakePowermetricsTool.h"
#include "WaitUntil.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <sstream>

#include "Base/Io.h"
#include <thread>

namespace {

std::string hex(std::string_view bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const char byte : bytes) {
        // Where char is signed, a byte such as 0xF0 would give a negative index; as unsigned it
        // gives digits 15 and 0, "f0".
        const auto value = static_cast<unsigned char>(byte);
        text.push_back(digits[value >> 4]);
        text.push_back(digits[value & 0xF]);
    }
    return text;
}

}  // namespace

FakePowermetricsTool::FakePowermetricsTool(std::filesystem::path folder, const std::filesystem::path& program)
    : folder_(std::move(folder))
    , script_(folder_ / "powermetrics")
{
    // A tool that went away must not take the test with it.
    ::signal(SIGPIPE, SIG_IGN);
    std::ofstream script(script_);
    // With exec the program keeps the shell's process id, so the id its starter sees is also the
    // one in the log and the pipe names.
    script << "#!/bin/sh\nexec '" << program.native() << "' --control '" << folder_.native() << "' \"$@\"\n";
    // Must be closed before anyone runs it: Linux refuses to execute a file that is still open for
    // writing.
    script.close();
    std::filesystem::permissions(script_, std::filesystem::perms(0755));
}

std::vector<FakePowermetricsTool::Invocation> FakePowermetricsTool::invocations() const
{
    std::vector<Invocation> result;
    // Before the first start there is no log; the loop then reads nothing and the list stays
    // empty.
    std::ifstream file(folder_ / "invocations");
    std::string line;
    while (std::getline(file, line)) {
        const std::size_t tab = line.find('\t');
        if (tab == std::string::npos) {
            continue;
        }
        result.push_back(Invocation{static_cast<pid_t>(std::stol(line.substr(0, tab))), line.substr(tab + 1)});
    }
    return result;
}

std::optional<FakePowermetricsTool::Invocation>
FakePowermetricsTool::waitForStarts(std::size_t count, std::chrono::milliseconds limit) const
{
    std::optional<Invocation> found;
    eventually(
        [&] {
            const auto all = invocations();
            if (all.size() >= count) {
                // Counts from 1: a count of 2 yields the second start, even if a third is already
                // logged.
                found = all[count - 1];
            }
            return found.has_value();
        },
        limit);
    return found;
}

std::unique_ptr<FakePowermetricsTool::Instance> FakePowermetricsTool::attach(pid_t pid) const
{
    const std::string in = (folder_ / (std::to_string(pid) + ".in")).native();
    const std::string out = (folder_ / (std::to_string(pid) + ".out")).native();
    const auto deadline = std::chrono::steady_clock::now() + answerLimit();
    // The tool makes its pipes before it records its start.
    const bool started = eventually(
        [&] {
            const auto all = invocations();
            return std::any_of(all.begin(), all.end(), [pid](const Invocation& one) { return one.pid == pid; });
        },
        answerLimit());
    if (!started) {
        return nullptr;
    }
    // A non-blocking open for reading succeeds before the tool has opened its writing end.
    const int answers = ::open(out.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (answers < 0) {
        return nullptr;
    }
    int commands;
    // The tool opens its end of the command pipe right after it records its start.
    while ((commands = ::open(in.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0) {
        // ENXIO means that nobody has the pipe open for reading yet, so it alone is retried. The
        // deadline runs from the start of attach, so the wait for the log uses up part of it.
        if (errno != ENXIO || std::chrono::steady_clock::now() > deadline) {
            ::close(answers);
            return nullptr;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ::fcntl(commands, F_SETFL, 0);
    return std::unique_ptr<Instance>(new Instance(pid, commands, answers));
}

FakePowermetricsTool::Instance::~Instance()
{
    ::close(commands_);
    ::close(answers_);
}

bool FakePowermetricsTool::Instance::command(const std::string& line)
{
    if (!base::writeAll(commands_, line + "\n")) {
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + answerLimit();
    std::string answer;
    while (answer.find('\n') == std::string::npos) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return false;
        }
        pollfd fd{answers_, POLLIN, 0};
        // A timeout or an interrupted poll goes back to the deadline check, which decides whether
        // to give up.
        if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0) {
            continue;
        }
        char buffer[16];
        const ssize_t got = ::read(answers_, buffer, sizeof buffer);
        if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) {
            return false;
        }
        if (got > 0) {
            answer.append(buffer, static_cast<std::size_t>(got));
        }
    }
    return answer == "ok\n";
}

bool FakePowermetricsTool::Instance::writeOutput(std::string_view bytes)
{
    return command("out " + hex(bytes));
}

bool FakePowermetricsTool::Instance::fillOutput(std::size_t count, char byte)
{
    // Three copies of 'a' are sent as "fill 3 61".
    return command("fill " + std::to_string(count) + " " + hex(std::string_view(&byte, 1)));
}

bool FakePowermetricsTool::Instance::writeError(std::size_t count)
{
    return command("err " + std::to_string(count));
}

void FakePowermetricsTool::Instance::exit(int code)
{
    // Bypasses command(), because the tool ends without answering and the missing "ok" would count
    // as a failure.
    const std::string text = "exit " + std::to_string(code) + "\n";
    [[maybe_unused]] const auto written = ::write(commands_, text.data(), text.size());
}
