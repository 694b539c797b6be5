// The desktop stand-ins the model is given: the display-awake activity over a
// real, private D-Bus daemon (a screen saver and a logind of our own on it),
// and the workspace's system-settings panes.

#include <gtest/gtest.h>

#include "CoreApplication.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QEventLoop>
#include <QFile>
#include <QObject>
#include <QProcess>
#include <QTimer>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "Platform/DisplayAwake.h"
#include "Platform/Workspace.h"
#include "TemporaryDirectory.h"

using Holder = platform::LinuxDisplayAwake::Holder;

// Tests the display-awake activity against a real message bus, and how the workspace opens
// settings addresses. The two fakes are D-Bus objects that record the calls they get, and the
// fixture starts a private daemon with one connection for the fakes and one for the code under
// test. Replies arrive asynchronously, so a test begins or ends an activity and then spins the
// event loop until the activity's holder or a fake's record changes. The bus has to be started
// before a fake is served, and the fake served before the activity begins.
class FakeScreenSaver : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")

public:
    QStringList inhibited;
    QList<uint> released;

public slots:
    Q_SCRIPTABLE uint Inhibit(const QString& application, const QString& reason)
    {
        inhibited.append(application + QStringLiteral(": ") + reason);
        // Cookies are 40 plus the number of calls so far, so the first is 41 and the second 42,
        // and a released cookie tells which call it came from.
        return 40 + uint(inhibited.size());
    }
    Q_SCRIPTABLE void UnInhibit(uint cookie) { released.append(cookie); }
};

// Hands out the write end of a pipe as the inhibitor and keeps the read end, which lets a test see
// from outside whether the inhibitor is still held.
class FakeLogind : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")

public:
    ~FakeLogind() override
    {
        if (readEnd >= 0) {
            ::close(readEnd);
        }
    }

    QStringList requests;
    int readEnd = -1;  // sees the end of the file when every copy of the inhibitor is closed

public slots:
    Q_SCRIPTABLE QDBusUnixFileDescriptor Inhibit(const QString& what, const QString& who, const QString& why,
                                                 const QString& mode)
    {
        requests.append(QStringList({what, who, why, mode}).join(QLatin1Char('|')));
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) {
            return {};
        }
        // Reads must not block: they return -1 at once while a write end is open, and 0 when the
        // last one is closed.
        readEnd = ends[0];
        ::fcntl(readEnd, F_SETFL, O_NONBLOCK);
        // The constructor duplicates the descriptor, so the original is closed right after; left
        // open, it would keep the pipe from reaching its end.
        QDBusUnixFileDescriptor inhibitor(ends[1]);  // a copy of its own
        ::close(ends[1]);
        return inhibitor;
    }
};

namespace {

// Runs the Qt event loop while waiting, so that D-Bus and process events are handled, and checks
// the condition every 5 ms. The result is a last check, so a condition that comes true right at
// the timeout still counts.
bool spinUntil(const std::function<bool()>& condition, int milliseconds = 5000)
{
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (condition()) {
            loop.quit();
        }
    });
    poll.start(5);
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    if (!condition()) {
        loop.exec();
    }
    return condition();
}

class DisplayAwakeTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ensureCoreApplication(); }

    // Connection names are global to the process, and connecting under a name in use returns the
    // old connection. Both are dropped here so that the next test reaches its own daemon, and
    // before this daemon is stopped.
    ~DisplayAwakeTest() override
    {
        for (const QString& name : {QStringLiteral("client"), QStringLiteral("service")}) {
            QDBusConnection::disconnectFromBus(name);
        }
        if (daemon.state() != QProcess::NotRunning) {
            daemon.terminate();
            daemon.waitForFinished(5000);
        }
    }

    // A private bus: its own daemon on a socket in a temporary folder.
    bool startBus()
    {
        if (!std::filesystem::exists("/usr/bin/dbus-daemon")) {
            return false;
        }
        const auto socket = folder.path() / "bus";
        const auto config = folder.path() / "bus.conf";
        QFile file(QString::fromStdString(config.string()));
        if (!file.open(QIODevice::WriteOnly)) {
            return false;
        }
        file.write(
            "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN\"\n"
            " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
            "<busconfig><type>session</type><listen>unix:path=" +
            QByteArray::fromStdString(socket.string()) +
            "</listen><policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
            "<allow eavesdrop=\"true\"/><allow own=\"*\"/>"
            "</policy></busconfig>\n");
        file.close();
        // Without forking, the daemon stays the direct child of this QProcess, which can then stop
        // it.
        daemon.start(
            QStringLiteral("/usr/bin/dbus-daemon"),
            {QStringLiteral("--nofork"), QStringLiteral("--config-file=") + QString::fromStdString(config.string())});
        // A process that has started may not be listening yet, so the socket has to appear before
        // anything connects.
        if (!daemon.waitForStarted(5000) || !spinUntil([&] { return std::filesystem::exists(socket); })) {
            return false;
        }
        address = QStringLiteral("unix:path=") + QString::fromStdString(socket.string());
        return QDBusConnection::connectToBus(address, QStringLiteral("client")).isConnected() &&
               QDBusConnection::connectToBus(address, QStringLiteral("service")).isConnected();
    }

    // Puts a fake service on the bus under its well-known name.
    bool serve(QObject* object, const QString& path, const QString& name)
    {
        // Looks up the connection that startBus opened under this name, so startBus must have
        // succeeded first. The object is registered before the bus name, so that a caller who
        // finds the name also finds the object.
        QDBusConnection service(QStringLiteral("service"));
        return service.registerObject(path, object, QDBusConnection::ExportScriptableSlots) &&
               service.registerService(name);
    }

    // Declared before the daemon and so destroyed after it, which keeps the folder in place as
    // long as the process object exists.
    TemporaryDirectory folder;
    QProcess daemon;
    QString address;
    QStringList log;
    platform::LinuxDisplayAwake::Log sink = [this](const QString& line) { log.append(line); };
};

constexpr auto kOptions = platform::ActivityOption::userInitiated | platform::ActivityOption::idleDisplaySleepDisabled;

}  // namespace

// Neither name belongs to an open connection, so no service can be asked. The activity is still a
// usable token, and ending it twice is allowed.
TEST_F(DisplayAwakeTest, WithoutAnyBusTheActivityIsAnInertTokenAndOneLineSaysSo)
{
    platform::LinuxDisplayAwake awake(sink,
                                      {.session = QStringLiteral("nowhere"), .system = QStringLiteral("nowhere")});
    const auto activity = awake.beginActivity(kOptions, QStringLiteral("Kelvane stress test in progress"));
    EXPECT_EQ(platform::LinuxDisplayAwake::holderOf(activity), Holder::pending) << "begin never waits for the bus";
    ASSERT_TRUE(spinUntil([&] { return platform::LinuxDisplayAwake::holderOf(activity) != Holder::pending; }));
    EXPECT_EQ(platform::LinuxDisplayAwake::holderOf(activity), Holder::inert);
    ASSERT_EQ(log.size(), 1);
    EXPECT_TRUE(log[0].startsWith(QStringLiteral("DisplayAwake: no idle inhibitor"))) << log[0].toStdString();
    awake.endActivity(activity);
    awake.endActivity(activity);
    EXPECT_EQ(platform::LinuxDisplayAwake::holderOf(activity), Holder::released);
}

TEST_F(DisplayAwakeTest, TheScreenSaverInhibitsUntilTheActivityEnds)
{
    if (!startBus()) {
        GTEST_SKIP() << "no private D-Bus daemon";
    }
    FakeScreenSaver screenSaver;
    ASSERT_TRUE(serve(&screenSaver, QStringLiteral("/org/freedesktop/ScreenSaver"),
                      QStringLiteral("org.freedesktop.ScreenSaver")));

    // Both buses are the same private connection here, so one daemon stands in for session and
    // system.
    platform::LinuxDisplayAwake awake(sink, {.session = QStringLiteral("client"), .system = QStringLiteral("client")});
    const auto activity = awake.beginActivity(kOptions, QStringLiteral("Kelvane stress test in progress"));
    ASSERT_TRUE(spinUntil([&] { return platform::LinuxDisplayAwake::holderOf(activity) == Holder::screenSaver; }));
    EXPECT_EQ(screenSaver.inhibited, QStringList({"KelvaneTests: Kelvane stress test in progress"}));

    awake.endActivity(activity);
    ASSERT_TRUE(spinUntil([&] { return !screenSaver.released.isEmpty(); }));
    EXPECT_EQ(screenSaver.released, QList<uint>({41}));

    // Ended before the answer came: given back as soon as it arrives.
    const auto early = awake.beginActivity(kOptions, QStringLiteral("again"));
    // The event loop has not run since the activity began, so its cookie is not known yet. It must
    // still be released later, as 40 + 2 = 42.
    awake.endActivity(early);
    ASSERT_TRUE(spinUntil([&] { return screenSaver.released.size() == 2; }));
    EXPECT_EQ(screenSaver.released.last(), 42u);
    EXPECT_TRUE(log.isEmpty());
}

// Nothing owns the screen saver's name on this bus, so the activity has to turn to logind.
TEST_F(DisplayAwakeTest, WithoutAScreenSaverLogindsIdleInhibitorIsHeld)
{
    if (!startBus()) {
        GTEST_SKIP() << "no private D-Bus daemon";
    }
    FakeLogind logind;
    ASSERT_TRUE(serve(&logind, QStringLiteral("/org/freedesktop/login1"), QStringLiteral("org.freedesktop.login1")));

    platform::LinuxDisplayAwake awake(sink, {.session = QStringLiteral("client"), .system = QStringLiteral("client")});
    const auto activity = awake.beginActivity(kOptions, QStringLiteral("Kelvane stress test in progress"));
    ASSERT_TRUE(spinUntil([&] { return platform::LinuxDisplayAwake::holderOf(activity) == Holder::logind; }));
    EXPECT_EQ(logind.requests, QStringList({"idle|KelvaneTests|Kelvane stress test in progress|block"}));
    char byte = 0;
    EXPECT_EQ(::read(logind.readEnd, &byte, 1), -1) << "the inhibitor is still held";

    awake.endActivity(activity);
    // A read of 0 bytes is the end of the pipe, which comes when no write end is left open in any
    // process.
    EXPECT_TRUE(spinUntil([&] { return ::read(logind.readEnd, &byte, 1) == 0; })) << "every copy is closed";
    EXPECT_TRUE(log.isEmpty());
}

// A pane opens through the handler registered for its address, and the handler's result is passed
// on. The settings application and an unknown pane still fail after another pane has a handler,
// although isSystemSettingsURL recognises the application's address without one.
TEST(DesktopWorkspace, SystemSettingsPanesOpenOnlyThroughTheirStandIns)
{
    platform::DesktopWorkspace workspace;
    EXPECT_FALSE(workspace.openURL(platform::loginItemsSettingsURL())) << "no stand-in registered";
    int shown = 0;
    workspace.setPaneHandler(platform::loginItemsSettingsURL(), [&shown] {
        ++shown;
        return true;
    });
    EXPECT_TRUE(workspace.openURL(platform::loginItemsSettingsURL()));
    EXPECT_EQ(shown, 1);
    EXPECT_FALSE(workspace.openURL(platform::systemSettingsApplicationURL()));
    EXPECT_FALSE(workspace.openURL(QUrl(QStringLiteral("x-apple.systempreferences:com.apple.Other"))));
    EXPECT_TRUE(platform::DesktopWorkspace::isSystemSettingsURL(platform::systemSettingsApplicationURL()));
    EXPECT_FALSE(platform::DesktopWorkspace::isSystemSettingsURL(QUrl(QStringLiteral("https://example.invalid/"))));
    EXPECT_EQ(shown, 1);
}

#include "PlatformDesktopTests.moc"
#include "QStringPrinter.h"
