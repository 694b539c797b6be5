#include "common/SessionLog.h"

#include <QDateTime>
#include <QTime>

#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include "Base/Io.h"
#include "Platform/Bundle.h"
#include "Platform/Paths.h"
#include "Platform/ProcessInfo.h"
#include "common/SysctlText.h"

namespace {

QString twoDigits(int value)
{
    return QString::number(value).rightJustified(2, QLatin1Char('0'));
}

// "HH:mm:ss.SSS" of the local time now.
QString linePrefixTime()
{
    const QTime time = QDateTime::currentDateTime().time();
    return twoDigits(time.hour()) + QLatin1Char(':') + twoDigits(time.minute()) + QLatin1Char(':') +
           twoDigits(time.second()) + QLatin1Char('.') +
           QString::number(time.msec()).rightJustified(3, QLatin1Char('0'));
}

// "yyyy-MM-dd HH:mm:ss Z" of the local time now, Z a numeric offset such as +0100.
QString headerDate()
{
    const QDateTime now = QDateTime::currentDateTime();
    const int offsetMinutes = now.offsetFromUtc() / 60;
    const int absolute = offsetMinutes < 0 ? -offsetMinutes : offsetMinutes;
    return now.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss ")) + QLatin1Char(offsetMinutes < 0 ? '-' : '+') +
           twoDigits(absolute / 60) + twoDigits(absolute % 60);
}

QString textOrQuestionMark(const platform::Bundle* bundle, const char* key)
{
    if (bundle == nullptr) {
        return QStringLiteral("?");
    }
    const auto value = bundle->infoString(key);
    return value ? QString::fromStdString(*value) : QStringLiteral("?");
}

QString sysctlTextOrUnknown(platform::Sysctl* sysctl, const char* name)
{
    if (sysctl == nullptr) {
        return QStringLiteral("unknown");
    }
    return sysctlText(*sysctl, name).value_or(QStringLiteral("unknown"));
}

}  // namespace

SessionLog::SessionLog(std::filesystem::path folder)
    : folder_(std::move(folder))
    , queue_("com.kelvane.logger")
{}

SessionLog::~SessionLog()
{
    queue_.sync([this] { close(); });
}

SessionLog& SessionLog::shared()
{
    static SessionLog log(platform::Paths::applicationSupportDirectory() / "Kelvane" / "logs");
    return log;
}

void SessionLog::start(const SessionLogIdentity& identity)
{
    queue_.sync([this] { rotateAndOpen(); });

    const QString version = textOrQuestionMark(identity.bundle, "CFBundleShortVersionString");
    const QString build = textOrQuestionMark(identity.bundle, "CFBundleVersion");
    const QString system = identity.processInfo != nullptr
                               ? QString::fromStdString(identity.processInfo->operatingSystemVersionString())
                               : QString();
    const QString hardware = sysctlTextOrUnknown(identity.sysctl, "hw.model");
    const QString chip = sysctlTextOrUnknown(identity.sysctl, "machdep.cpu.brand_string");

    log(QStringLiteral("=== Kelvane Session Start ==="));
    log(QStringLiteral("Version: ") + version + QStringLiteral(" (") + build + QStringLiteral(")"));
    log(QStringLiteral("macOS: ") + system);
    log(QStringLiteral("Hardware: ") + hardware);
    log(QStringLiteral("Chip: ") + chip);
    log(QStringLiteral("Date: ") + headerDate());
    log(QString(32, QLatin1Char('=')));
}

void SessionLog::log(const QString& message)
{
    QByteArray line = (QLatin1Char('[') + linePrefixTime() + QStringLiteral("] ") + message).toUtf8();
    line.append('\n');
    queue_.async([this, line = std::move(line)] { write(line); });
}

void SessionLog::end()
{
    log(QStringLiteral("=== Session End ==="));
    queue_.sync([this] { close(); });
}

void SessionLog::rotateAndOpen()
{
    std::error_code error;
    std::filesystem::create_directories(folder_, error);
    // The earlier run's file replaces the one before it in one step. Should
    // it fail to move, neither earlier file is lost: this run goes on after
    // the earlier run's lines instead of replacing them.
    int truncate = O_TRUNC;
    if (std::filesystem::exists(currentFile(), error)) {
        std::filesystem::rename(currentFile(), previousFile(), error);
        if (error) {
            truncate = 0;
        }
    } else {
        std::filesystem::remove(previousFile(), error);
    }
    close();
    fd_ = base::openAt(AT_FDCWD, currentFile().c_str(), O_WRONLY | O_CREAT | truncate | O_APPEND, 0644);
}

void SessionLog::write(const QByteArray& line)
{
    if (!fd_) {
        return;
    }
    // A line goes in whole or not at all: one the disk takes only in part is
    // cut off again, so that the file holds whole lines only. A line that
    // cannot be written is lost; the log carries on with the next one.
    const off_t end = ::lseek(fd_.get(), 0, SEEK_END);
    if (base::writeAll(fd_.get(), std::string_view(line.constData(), static_cast<std::size_t>(line.size())))) {
        ::fsync(fd_.get());
    } else if (end >= 0) {
        static_cast<void>(::ftruncate(fd_.get(), end));
    }
}

void SessionLog::close()
{
    fd_.reset();
}

void startSessionLog(const SessionLogIdentity& identity)
{
    SessionLog::shared().start(identity);
}

void sessionLog(const QString& message)
{
    SessionLog::shared().log(message);
}

void endSessionLog()
{
    SessionLog::shared().end();
}

LogSink sessionLogSink()
{
    return LogSink([](const QString& message) { sessionLog(message); });
}
