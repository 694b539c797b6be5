#pragma once

// The session log: the application's diagnostic channel. One file holds the
// current run ("last_session.log"), one the run before ("previous_session.log"),
// in <Application Support>/Kelvane/logs. Any thread appends a line with
// sessionLog(); the line is stamped on the caller's thread and written and
// flushed to disk in order on the "com.kelvane.logger" queue. Lines handed
// over while no file is open are dropped. Nothing of the log's own failures
// reaches a caller; a full disk loses lines, never a line's half, and an
// earlier run's file that cannot be moved aside is continued, not replaced.

#include <QString>

#include <filesystem>

#include "Base/UniqueFd.h"
#include "Platform/SerialQueue.h"
#include "common/LogSink.h"

namespace platform {
class Bundle;
class ProcessInfo;
class Sysctl;
}  // namespace platform

// What the header at the top of each run's file says.
struct SessionLogIdentity {
    const platform::Bundle* bundle = nullptr;      // version and build; "?" without one
    platform::Sysctl* sysctl = nullptr;            // hardware model and chip; "unknown" without
    platform::ProcessInfo* processInfo = nullptr;  // system version
};

class SessionLog {
public:
    // A log writing into the given folder (made when the first run starts).
    explicit SessionLog(std::filesystem::path folder);
    ~SessionLog();

    SessionLog(const SessionLog&) = delete;
    SessionLog& operator=(const SessionLog&) = delete;

    // The process-wide log in <Application Support>/Kelvane/logs, made on first use.
    static SessionLog& shared();

    // Rotates the files, opens a new current file and logs the seven header
    // lines. Waits for the rotation; the header lines are queued.
    void start(const SessionLogIdentity& identity);
    // Queues one line; returns at once.
    void log(const QString& message);
    // Logs "=== Session End ===", then closes the file and waits for that.
    void end();

    const std::filesystem::path& folder() const { return folder_; }
    std::filesystem::path currentFile() const { return folder_ / "last_session.log"; }
    std::filesystem::path previousFile() const { return folder_ / "previous_session.log"; }

private:
    void rotateAndOpen();                // on the queue
    void write(const QByteArray& line);  // on the queue
    void close();                        // on the queue

    std::filesystem::path folder_;
    base::UniqueFd fd_;  // touched only on the queue
    platform::SerialQueue queue_;
};

// The shared log's operations, as every component calls them.
void startSessionLog(const SessionLogIdentity& identity);
void sessionLog(const QString& message);
// The shared log as a sink, for the components the application makes.
LogSink sessionLogSink();
void endSessionLog();
