/*
 * Points XDG_DATA_HOME at a temporary folder for the whole test program, then reads each run's
 * messages back from the log file.
 */
#include "SessionLogCapture.h"

#include <gtest/gtest.h>

#include <QFile>

#include <memory>

#include "common/SessionLog.h"
#include "TemporaryDirectory.h"

namespace {

class SessionLogFolder final : public ::testing::Environment {
public:
    void SetUp() override
    {
        folder_ = std::make_unique<TemporaryDirectory>();
        dataHome_ = std::make_unique<ScopedEnvironment>("XDG_DATA_HOME", folder_->path().string());
    }
    void TearDown() override
    {
        // The variable is restored first, while the folder it names still exists.
        dataHome_.reset();
        folder_.reset();
    }

private:
    std::unique_ptr<TemporaryDirectory> folder_;
    std::unique_ptr<ScopedEnvironment> dataHome_;
};

// This initializer runs before main, so the environment is registered before the tests start;
// GoogleTest owns and deletes it.
[[maybe_unused]] ::testing::Environment* const sessionLogFolder =
    ::testing::AddGlobalTestEnvironment(new SessionLogFolder);

constexpr int kHeaderLines = 7;
constexpr int kPrefixLength = 15;  // "[HH:mm:ss.SSS] "

}  // namespace

SessionLogCapture::SessionLogCapture()
{
    SessionLog::shared().start(SessionLogIdentity{});
}

QStringList SessionLogCapture::finish()
{
    SessionLog& log = SessionLog::shared();
    log.end();
    QFile file(QString::fromStdString(log.currentFile().string()));
    if (!file.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "no session log at " << log.currentFile();
        return {};
    }
    QStringList messages;
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (qsizetype index = kHeaderLines; index < lines.size(); ++index) {
        // "[12:34:56.789] ready" becomes "ready"; a line shorter than the prefix becomes an empty
        // string.
        messages.append(QString::fromUtf8(lines[index]).mid(kPrefixLength));
    }
    // Must come before the end line is dropped: otherwise the removal below would take an empty
    // string and leave the end line in the result.
    while (!messages.isEmpty() && messages.last().isEmpty()) {
        messages.removeLast();  // the newline after the last line
    }
    if (!messages.isEmpty()) {
        messages.removeLast();  // "=== Session End ==="
    }
    return messages;
}
