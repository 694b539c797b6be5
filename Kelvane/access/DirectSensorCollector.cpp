/*
 * Starts a sampling loop through the administrator prompt, remembers its process identifier and
 * files, and hands out the newest sample while that loop lives. start() clears leftovers, runs the
 * root program, reads the identifier from its output and records the session; readLatestPlist()
 * then checks the loop and the file's age before decoding. The loop is ended through the file
 * system: stop() and the destructor create a marker file. The recorded session is shared between
 * threads, so it is copied or changed under the lock, while the prompt, file access and liveness
 * checks run outside it.
 */
#include "access/DirectSensorCollector.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <time.h>

#include <cerrno>
#include <charconv>
#include <fstream>
#include <string>
#include <system_error>

#include "Base/Io.h"
#include "Platform/AdminShell.h"
#include "Platform/PrivilegedPrograms.h"
#include "access/PowermetricsSampleDecoder.h"

namespace {

// The root program caps each sample at this size; so does the reader.
constexpr std::size_t kSampleFileLimit = std::size_t{16} * 1024 * 1024;

platform::PlatformError collectorError(int code, std::string description)
{
    return platform::PlatformError{DirectSensorCollector::errorDomain, code, std::move(description)};
}

std::filesystem::path pathOf(const std::filesystem::path& folder, const QString& name)
{
    return folder / name.toStdString();
}

// Creates an empty file (the stop marker) without following a symbolic link.
void touch(const std::filesystem::path& path)
{
    // O_NONBLOCK keeps the open from waiting for a reader if a FIFO stands at this path. The
    // result is dropped, so a marker that could not be created goes unreported.
    base::openNoFollow(path, O_WRONLY | O_CREAT | O_NONBLOCK, 0644);
}

// The file whole, when it is a regular file of at most the limit last
// written no longer ago than the maximum age (a file from the future counts
// as new: the clock may have been set back).
std::optional<std::string> readWholeFile(const std::filesystem::path& path, std::size_t limit,
                                         std::chrono::nanoseconds maximumAge)
{
    // O_NONBLOCK matters before the type is known: opening a FIFO for reading would otherwise wait
    // for a writer, and the regular-file check below would never be reached.
    const base::UniqueFd fd = base::openAt(AT_FDCWD, path.c_str(), O_RDONLY | O_NONBLOCK);
    struct stat info {};
    // The checks use the open descriptor, not the path, so they describe the very file that is
    // read below even if another file takes over the name meanwhile.
    if (!fd || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
        static_cast<std::size_t>(info.st_size) > limit) {
        return std::nullopt;
    }
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const auto written = std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec);
    // With a limit of 3 s, a file written 3.0 s ago still passes and one written 3.1 s ago does
    // not. A future time gives a negative age, which passes.
    if (std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec) - written > maximumAge) {
        return std::nullopt;
    }
    return base::readUpTo(fd.get(), static_cast<std::size_t>(info.st_size));
}

// Whether the process is alive and runs the same executable as this one:
// another instance of the application, whose files are not stale.
bool isAnotherInstance(pid_t pid)
{
    struct stat mine {};
    struct stat theirs {};
    const std::string exe = "/proc/" + std::to_string(pid) + "/exe";
    // Device and inode together identify the executable, so an unrelated program that was given a
    // reused process identifier does not match. A process that is gone, or whose link may not be
    // read, counts as no other instance.
    return ::stat("/proc/self/exe", &mine) == 0 && ::stat(exe.c_str(), &theirs) == 0 && mine.st_dev == theirs.st_dev &&
           mine.st_ino == theirs.st_ino;
}

}  // namespace

DirectSensorCollector::Locations DirectSensorCollector::defaultLocations()
{
    return locationsFor(platform::PrivilegedPrograms::directSampler(),
                        platform::PrivilegedPrograms::directSamplesRoot(), ::getuid());
}

DirectSensorCollector::Locations DirectSensorCollector::locationsFor(std::filesystem::path rootProgram,
                                                                     const std::filesystem::path& samplesRoot,
                                                                     uid_t user)
{
    const auto samples = samplesRoot / std::to_string(user);
    return Locations{
        .rootProgram = std::move(rootProgram),
        .samplesDirectory = samples,
        .controlDirectory = samples / "control",
    };
}

DirectSensorCollector::DirectSensorCollector(platform::AdminShell& adminShell, Locations locations,
                                             pid_t processIdentifier, uid_t user, LoopWatch loopAlive)
    : adminShell_(adminShell)
    , locations_(std::move(locations))
    , processIdentifier_(processIdentifier)
    , user_(user)
    , loopAlive_(loopAlive ? std::move(loopAlive) : LoopWatch(processExists))
{}

bool DirectSensorCollector::processExists(std::int32_t pid)
{
    if (pid <= 0) {
        return false;
    }
    // The loop runs as root: it cannot be signalled, but its status can be
    // read. An ended process that waits to be collected counts as gone.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string status;
    if (!std::getline(stat, status)) {
        return false;
    }
    // The command name stands in parentheses and may itself hold spaces or ")", so the search runs
    // from the end. In "12 (a) b) S 1" the last ")" is followed by a space and then the state
    // letter S, two characters on.
    const auto close = status.rfind(')');
    return close != std::string::npos && close + 2 < status.size() && status[close + 2] != 'Z' &&
           status[close + 2] != 'X';
}

DirectSensorCollector::~DirectSensorCollector()
{
    std::optional<std::filesystem::path> stopFile;
    {
        // The path is copied under the lock and the file made after releasing it, so no file
        // operation holds up another thread.
        std::lock_guard guard(lock_);
        stopFile = stopFileURL_;
    }
    if (stopFile) {
        touch(*stopFile);
    }
}

QString DirectSensorCollector::baseName(pid_t processIdentifier)
{
    return QStringLiteral("kelvane-pm-") + QString::number(processIdentifier);
}

std::optional<std::int32_t> DirectSensorCollector::parseProcessIdentifier(std::string_view text)
{
    if (text.ends_with('\n')) {
        text.remove_suffix(1);
    }
    // std::from_chars takes a leading "-" but no "+", so the plus is removed by hand. "+12"
    // becomes "12"; "+-5" has to be refused here, as the rest would otherwise read as -5.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && text.front() == '-') {
            return std::nullopt;
        }
    }
    const bool negative = !text.empty() && text.front() == '-';
    const std::string_view digits = negative ? text.substr(1) : text;
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
    }
    std::int32_t value = 0;
    // Only the range can still fail at this point: 2147483647 is accepted and 2147483648 gives
    // nothing. Negative numbers and zero do parse; processExists() reports such identifiers as not
    // running.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

std::optional<platform::PlatformError> DirectSensorCollector::start()
{
    removeStaleFiles(locations_, processIdentifier_);

    const auto outputURL = pathOf(locations_.samplesDirectory, outputFileName(processIdentifier_));
    const auto stopURL = pathOf(locations_.controlDirectory, stopMarkerName(processIdentifier_));
    std::error_code ignored;
    // The marker's name depends only on this process's identifier, so one left by an earlier
    // stop() would end the new loop too. It has to go before the root program starts.
    std::filesystem::remove(stopURL, ignored);

    // Blocks while the prompt is up. The lock is not held, so the other calls still answer, and
    // they see the earlier session until storeSession() replaces it.
    auto outcome = runPrivilegedProgram();
    if (auto* failure = std::get_if<platform::PlatformError>(&outcome)) {
        return std::move(*failure);
    }
    storeSession(std::get<std::int32_t>(outcome), outputURL, stopURL);
    return std::nullopt;
}

std::variant<std::int32_t, platform::PlatformError> DirectSensorCollector::runPrivilegedProgram()
{
    using Outcome = platform::AdminShellResult::Outcome;
    const auto result = adminShell_.runAsAdministrator(locations_.rootProgram,
                                                       {std::to_string(processIdentifier_), std::to_string(user_)});
    // Only the authority's refusal is a denial; a program that could not be
    // run or ran and failed says so, with its own message when it gave one.
    const std::string message = result.errorSummary();
    switch (result.outcome) {
    case Outcome::dismissed: return collectorError(1, "User canceled.");
    case Outcome::denied: return collectorError(1, "Admin authorization denied.");
    case Outcome::failed:
        return collectorError(1, message.empty() ? "The fallback sampler could not be run." : message);
    case Outcome::noPrompt: return collectorError(1, message);
    case Outcome::exited: break;
    }
    // Reached only when the program ran to its end. Its standard output is looked at only after
    // exit status 0.
    if (result.exitStatus != 0) {
        return collectorError(1, message.empty() ? "The fallback sampler failed with exit status " +
                                                       std::to_string(result.exitStatus) + "."
                                                 : message);
    }
    if (const auto pid = parseProcessIdentifier(result.standardOutput)) {
        return *pid;
    }
    return collectorError(2, "Could not read powermetrics PID.");
}

void DirectSensorCollector::storeSession(std::int32_t pid, std::filesystem::path outputURL,
                                         std::filesystem::path stopURL)
{
    // All three fields change under one lock, so stop() takes either the whole old session or the
    // whole new one.
    std::lock_guard guard(lock_);
    shellPID_ = pid;
    outputFileURL_ = std::move(outputURL);
    stopFileURL_ = std::move(stopURL);
}

bool DirectSensorCollector::isRunning() const
{
    // shellPID() returns a copy and releases the lock before the watch is called, so a slow watch
    // blocks nobody and may itself call back into this object.
    const auto loop = shellPID();
    return loop && loopAlive_(*loop);
}

std::optional<std::int32_t> DirectSensorCollector::shellPID() const
{
    std::lock_guard guard(lock_);
    return shellPID_;
}

std::optional<std::filesystem::path> DirectSensorCollector::outputFileURL() const
{
    std::lock_guard guard(lock_);
    return outputFileURL_;
}

std::optional<QVariantMap> DirectSensorCollector::readLatestPlist() const
{
    const auto output = outputFileURL();
    if (!output) {
        return std::nullopt;
    }
    // The file alone does not prove a running loop: after the loop dies, its last sample stays
    // fresh until sampleLifetime has passed. The liveness check closes that gap.
    const auto loop = shellPID();
    if (!loop || !loopAlive_(*loop)) {
        return std::nullopt;
    }
    const auto bytes = readWholeFile(*output, kSampleFileLimit, sampleLifetime);
    if (!bytes || bytes->empty()) {
        return std::nullopt;
    }
    return parseLastPlist(*bytes);
}

void DirectSensorCollector::stop()
{
    std::optional<std::filesystem::path> stopFile;
    {
        std::lock_guard guard(lock_);
        // Moving out of an optional leaves it holding a moved-from path, so the reset is what
        // makes it empty. A second stop(), or the destructor afterwards, then finds no marker to
        // create.
        stopFile = std::move(stopFileURL_);
        stopFileURL_.reset();
        shellPID_.reset();
        outputFileURL_.reset();
    }
    if (stopFile) {
        touch(*stopFile);
    }
}

void DirectSensorCollector::removeStaleFiles()
{
    removeStaleFiles(defaultLocations(), ::getpid());
}

void DirectSensorCollector::removeStaleFiles(const Locations& locations, pid_t processIdentifier)
{
    // Must stay equal to the text baseName() builds, as ".plist", ".stop" and ".tmp" below must
    // match the other name functions; otherwise leftovers are no longer recognised.
    constexpr std::string_view prefix = "kelvane-pm-";
    constexpr std::string_view suffix = ".plist";
    std::error_code error;
    std::filesystem::directory_iterator entries(locations.samplesDirectory, error);
    if (error) {
        return;
    }
    const std::string own = std::to_string(processIdentifier);
    for (const auto& entry : entries) {
        const std::string name = entry.path().filename().string();
        if (name.size() <= prefix.size() + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix)) {
            continue;
        }
        // For "kelvane-pm-412.plist" the prefix takes 11 characters and the suffix 6 of the 20,
        // which leaves "412". The length test above guarantees at least one character here.
        const std::string pid = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
        const auto number = parseProcessIdentifier(pid);
        // Turning the number back into text admits only the plain spelling: "007" and "+7" both
        // parse as 7 but differ from "7", so such files are left alone.
        if (!number || *number <= 0 || pid != std::to_string(*number) || pid == own ||
            isAnotherInstance(static_cast<pid_t>(*number))) {
            continue;
        }
        const std::string base = name.substr(0, name.size() - suffix.size());
        // The marker comes first because the loop that wrote this file may still be running and
        // would go on writing samples after the deletion.
        touch(locations.controlDirectory / (base + ".stop"));
        std::filesystem::remove(entry.path(), error);
        std::filesystem::remove(locations.samplesDirectory / (name + ".tmp"), error);
    }
}
