#pragma once

// DirectSensorCollector: the fallback route to privileged telemetry when the
// daemon cannot be used. It asks for administrator rights once and starts a
// root sampling loop in the background that writes one powermetrics sample
// at a time to a fixed file; the sensor worker reads that file on its ticks,
// and the loop ends when a stop marker appears or the application's process
// is gone.
//
// The root side is one fixed program (kelvane-direct-sampler, a build setting)
// that takes the application's process and user identifiers and nothing
// else, run through the administrator prompt (pkexec; directly when the
// application already runs as root). It writes only into folders it made:
//
//   <samples root>/<uid>/                    root's, readable by the user
//       kelvane-pm-<pid>.plist               the latest complete sample
//       kelvane-pm-<pid>.plist.tmp           the sample being written
//   <samples root>/<uid>/control/            the user's
//       kelvane-pm-<pid>.stop                the stop marker, made by the application
//
// Threads: start() blocks while the prompt shows and runs off the GUI
// thread; readLatestPlist() runs on the sensor worker's thread; the other
// calls anywhere. The lock guards the loop's process identifier and file
// locations only and is held just to copy or set them.

#include <QString>
#include <QVariantMap>

#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>
#include <variant>

#include "Platform/PlatformError.h"

namespace platform {
class AdminShell;
}

class DirectSensorCollector {
public:
    static constexpr const char* errorDomain = "Kelvane.DirectSensor";

    struct Locations {
        std::filesystem::path rootProgram;       // the fixed root program
        std::filesystem::path samplesDirectory;  // where the root program writes the samples
        std::filesystem::path controlDirectory;  // where the application puts stop markers
    };
    // The installed root program, and this user's folders under the build's
    // samples root.
    static Locations defaultLocations();
    // The folders of a user under a samples root.
    static Locations locationsFor(std::filesystem::path rootProgram, const std::filesystem::path& samplesRoot,
                                  uid_t user);

    // A sample file older than this holds no sample: its loop has stopped,
    // stalls or was killed.
    static constexpr std::chrono::seconds sampleLifetime{3};
    // Whether the loop of the process identifier still runs.
    using LoopWatch = std::function<bool(std::int32_t loop)>;
    // Whether a process of that identifier exists (and has not ended).
    static bool processExists(std::int32_t pid);

    // The application is the process and user given (this process and its
    // user); the loop is watched through processExists unless told otherwise.
    explicit DirectSensorCollector(platform::AdminShell& adminShell, Locations locations = defaultLocations(),
                                   pid_t processIdentifier = ::getpid(), uid_t user = ::getuid(),
                                   LoopWatch loopAlive = {});
    // Creates the stop marker of a loop still recorded.
    ~DirectSensorCollector();

    DirectSensorCollector(const DirectSensorCollector&) = delete;
    DirectSensorCollector& operator=(const DirectSensorCollector&) = delete;

    // Cleans up, then starts the root loop through the administrator prompt
    // and records it. Blocks until the prompt has been answered. Errors
    // (domain "Kelvane.DirectSensor"): code 1 when the prompt was dismissed
    // ("User canceled."), the authority refused ("Admin authorization
    // denied."), no prompt can be shown here (the missing piece), or the root
    // program could not be run or failed (its message, else one naming its
    // exit status); code 2 when its output is not a process identifier
    // ("Could not read powermetrics PID.").
    std::optional<platform::PlatformError> start();

    // Whether start() succeeded, stop() has not run since and the loop still
    // runs (a loop that was killed is noticed here).
    bool isRunning() const;
    // The running loop's process identifier, as the root program reported it.
    std::optional<std::int32_t> shellPID() const;
    // The running loop's output file.
    std::optional<std::filesystem::path> outputFileURL() const;
    // The latest complete sample of the running loop; nothing without one,
    // when the loop no longer runs, or when the file is older than
    // sampleLifetime.
    std::optional<QVariantMap> readLatestPlist() const;
    // Forgets the loop and creates its stop marker; nothing when idle.
    void stop();

    // Stops and deletes what loops of other runs left behind: every
    // "kelvane-pm-<pid>.plist" of the samples folder whose pid is not this
    // process and not another live process of this same program. Touches
    // only names of this form. Failures are ignored.
    static void removeStaleFiles();
    static void removeStaleFiles(const Locations& locations, pid_t processIdentifier);

    // "kelvane-pm-<pid>" and the file names made from it.
    static QString baseName(pid_t processIdentifier);
    static QString outputFileName(pid_t processIdentifier)
    {
        return baseName(processIdentifier) + QStringLiteral(".plist");
    }
    static QString temporaryFileName(pid_t processIdentifier)
    {
        return outputFileName(processIdentifier) + QStringLiteral(".tmp");
    }
    static QString stopMarkerName(pid_t processIdentifier)
    {
        return baseName(processIdentifier) + QStringLiteral(".stop");
    }

    // The root program's answer: an optional "+" or "-" and one or more
    // digits, within the 32-bit range, and nothing else (one final line feed
    // aside).
    static std::optional<std::int32_t> parseProcessIdentifier(std::string_view text);

    const Locations& locations() const { return locations_; }

private:
    std::variant<std::int32_t, platform::PlatformError> runPrivilegedProgram();
    void storeSession(std::int32_t pid, std::filesystem::path outputURL, std::filesystem::path stopURL);

    platform::AdminShell& adminShell_;
    Locations locations_;
    pid_t processIdentifier_;
    uid_t user_;
    LoopWatch loopAlive_;

    mutable std::mutex lock_;  // guards the three fields below
    std::optional<std::int32_t> shellPID_;
    std::optional<std::filesystem::path> outputFileURL_;
    std::optional<std::filesystem::path> stopFileURL_;
};
