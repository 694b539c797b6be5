/*
 * Keeps the display awake by asking the desktop's screen saver service over D-Bus for an
 * inhibition and, if that fails, logind. Both requests are asynchronous: beginActivity() returns a
 * token at once, and the answer later records in it who holds the inhibition. Ending an activity
 * gives the inhibition back to that holder, or, if the answer is still on its way, leaves this to
 * the reply handler. When neither service helps, the activity is inert and the log is told why.
 * Tokens are shared with the caller, while this class keeps only weak references for its
 * destructor.
 */
#include "Platform/DisplayAwake.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>
#include <QObject>

namespace platform {

namespace {

const QString kScreenSaverService = QStringLiteral("org.freedesktop.ScreenSaver");
const QString kScreenSaverPath = QStringLiteral("/org/freedesktop/ScreenSaver");
const QString kLogindService = QStringLiteral("org.freedesktop.login1");
const QString kLogindPath = QStringLiteral("/org/freedesktop/login1");
const QString kLogindInterface = QStringLiteral("org.freedesktop.login1.Manager");

QString applicationName()
{
    const QString name = QCoreApplication::applicationName();
    return name.isEmpty() ? QStringLiteral("Kelvane") : name;
}

QString describe(const QDBusError& error)
{
    return error.name().isEmpty() ? QStringLiteral("no answer") : error.name();
}

}  // namespace

// One request's state. The holder starts as pending, becomes screenSaver, logind or inert, and
// ends as released. The ended flag is separate because the caller may end an activity while its
// holder is still pending. The cookie has meaning only with screenSaver, the descriptor only with
// logind.
struct LinuxDisplayAwake::Activity final : DisplayAwakeActivity {
    QString reason;
    bool ended = false;
    Holder holder = Holder::pending;
    uint cookie = 0;                    // held with the screen saver
    QDBusUnixFileDescriptor inhibitor;  // held with logind: the descriptor is the inhibition
};

struct LinuxDisplayAwake::Private {
    Log log;
    QDBusConnection session;
    QDBusConnection system;
    // Parent of every watcher: deleting it drops the replies still on their way.
    QObject context;
    // Weak, so that this list does not keep a token alive after its owner and any outstanding
    // request have let go of it.
    std::vector<std::weak_ptr<Activity>> activities;

    Private(Log sink, const Buses& buses)
        : log(std::move(sink))
        , session(buses.session.isEmpty() ? QDBusConnection::sessionBus() : QDBusConnection(buses.session))
        , system(buses.system.isEmpty() ? QDBusConnection::systemBus() : QDBusConnection(buses.system))
    {}
};

LinuxDisplayAwake::LinuxDisplayAwake(Log log, const Buses& buses)
    : d_(std::make_unique<Private>(std::move(log), buses))
{}

LinuxDisplayAwake::~LinuxDisplayAwake()
{
    // Runs while the connections in d_ still exist, since giving back a screen saver cookie sends
    // a message. Destroying d_ afterwards deletes the context, so no reply handler can run with a
    // dangling this.
    for (const auto& weak : d_->activities) {
        if (auto activity = weak.lock()) {
            activity->ended = true;
            release(*activity);
        }
    }
}

std::shared_ptr<DisplayAwakeActivity> LinuxDisplayAwake::beginActivity(ActivityOptions options, const QString& reason)
{
    auto activity = std::make_shared<Activity>();
    activity->reason = reason;
    // Entries of dropped tokens are swept here, so the list does not grow with every activity ever
    // begun.
    std::erase_if(d_->activities, [](const std::weak_ptr<Activity>& weak) { return weak.expired(); });
    d_->activities.push_back(activity);
    if (!options.contains(ActivityOption::idleDisplaySleepDisabled)) {
        // Only the display's idle sleep has a stand-in.
        activity->holder = Holder::inert;
        return activity;
    }
    askScreenSaver(activity);
    return activity;
}

void LinuxDisplayAwake::endActivity(const std::shared_ptr<DisplayAwakeActivity>& token)
{
    auto* activity = dynamic_cast<Activity*>(token.get());
    // The cast yields null for an empty token or one of another implementation. A second call for
    // the same token stops here too, so nothing is released twice.
    if (activity == nullptr || activity->ended) {
        return;
    }
    // Set before release(), which does nothing for a pending holder: the reply handler reads this
    // flag to know that it must release at once.
    activity->ended = true;
    release(*activity);
}

LinuxDisplayAwake::Holder LinuxDisplayAwake::holderOf(const std::shared_ptr<DisplayAwakeActivity>& token)
{
    const auto* activity = dynamic_cast<const Activity*>(token.get());
    return activity != nullptr ? activity->holder : Holder::inert;
}

void LinuxDisplayAwake::askScreenSaver(const std::shared_ptr<Activity>& activity)
{
    if (!d_->session.isConnected()) {
        // Answered on a later turn, as a bus would.
        QMetaObject::invokeMethod(
            &d_->context, [this, activity] { askLogind(activity, QStringLiteral("no session bus")); },
            Qt::QueuedConnection);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(kScreenSaverService, kScreenSaverPath, kScreenSaverService,
                                                       QStringLiteral("Inhibit"));
    call << applicationName() << activity->reason;
    // The call does not block. The watcher is a child of the context, and its handler's copy of
    // the activity keeps the state alive even if the caller drops the token before the answer.
    auto* watcher = new QDBusPendingCallWatcher(d_->session.asyncCall(call), &d_->context);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, &d_->context,
                     [this, activity](QDBusPendingCallWatcher* finished) {
                         // Deleted later rather than now, because the watcher is still emitting
                         // the signal that called this handler.
                         finished->deleteLater();
                         QDBusPendingReply<uint> reply = *finished;
                         if (reply.isError()) {
                             // Any error leads on to logind, for example when no screen saver
                             // service is on the bus. The error's name is carried along for the
                             // log message in case logind fails as well.
                             askLogind(activity, describe(reply.error()));
                             return;
                         }
                         activity->holder = Holder::screenSaver;
                         activity->cookie = reply.value();
                         // The activity may have ended between the request and this answer. The
                         // cookie is stored first because release() needs it to undo the
                         // inhibition.
                         if (activity->ended) {
                             release(*activity);
                         }
                     });
}

void LinuxDisplayAwake::askLogind(const std::shared_ptr<Activity>& activity, const QString& screenSaverError)
{
    if (!d_->system.isConnected()) {
        leaveInert(*activity, screenSaverError, QStringLiteral("no system bus"));
        return;
    }
    QDBusMessage call =
        QDBusMessage::createMethodCall(kLogindService, kLogindPath, kLogindInterface, QStringLiteral("Inhibit"));
    // logind expects what is inhibited, who asks, why, and the mode, in this order. The block mode
    // holds idle off until the descriptor is closed.
    call << QStringLiteral("idle") << applicationName() << activity->reason << QStringLiteral("block");
    auto* watcher = new QDBusPendingCallWatcher(d_->system.asyncCall(call), &d_->context);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, &d_->context,
                     [this, activity, screenSaverError](QDBusPendingCallWatcher* finished) {
                         finished->deleteLater();
                         QDBusPendingReply<QDBusUnixFileDescriptor> reply = *finished;
                         // A reply can be free of errors and still bring no usable descriptor,
                         // which would inhibit nothing, so that counts as a failure.
                         if (reply.isError() || !reply.value().isValid()) {
                             leaveInert(*activity, screenSaverError,
                                        reply.isError() ? describe(reply.error()) : QStringLiteral("no descriptor"));
                             return;
                         }
                         activity->holder = Holder::logind;
                         // This copy shares the descriptor with the reply and keeps it open once
                         // the reply and its watcher are gone.
                         activity->inhibitor = reply.value();
                         if (activity->ended) {
                             release(*activity);
                         }
                     });
}

void LinuxDisplayAwake::leaveInert(Activity& activity, const QString& screenSaverError, const QString& logindError)
{
    // An activity that ended while waiting has nothing to give back, so it goes straight to
    // released.
    activity.holder = activity.ended ? Holder::released : Holder::inert;
    if (d_->log) {
        d_->log(QStringLiteral("DisplayAwake: no idle inhibitor (ScreenSaver: ") + screenSaverError +
                QStringLiteral(", logind: ") + logindError + QStringLiteral(") — the display may sleep"));
    }
}

void LinuxDisplayAwake::release(Activity& activity)
{
    // Each branch that gives something up also moves the holder to released, so a repeated call
    // falls through to the last case and sends no second UnInhibit.
    switch (activity.holder) {
    case Holder::screenSaver: {
        QDBusMessage call = QDBusMessage::createMethodCall(kScreenSaverService, kScreenSaverPath, kScreenSaverService,
                                                           QStringLiteral("UnInhibit"));
        call << activity.cookie;
        d_->session.send(call);  // the reply carries nothing
        activity.holder = Holder::released;
        break;
    }
    case Holder::logind:
        // The inhibition lasts exactly as long as a copy of the descriptor is open.
        activity.inhibitor = QDBusUnixFileDescriptor();
        activity.holder = Holder::released;
        break;
    case Holder::inert: activity.holder = Holder::released; break;
    case Holder::pending:  // released when the answer arrives
    case Holder::released: break;
    }
}

}  // namespace platform
