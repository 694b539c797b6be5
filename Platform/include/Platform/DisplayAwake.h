#pragma once

// Activities that keep the display awake: the stand-in for the process
// information's beginActivity(options:reason:) and endActivity(_:).
//
// On Linux an activity with idleDisplaySleepDisabled asks, in this order,
// the session's org.freedesktop.ScreenSaver service (Inhibit / UnInhibit) and
// logind's idle inhibitor (a file descriptor held for as long as the
// activity); when neither answers, the activity is an inert token and one
// line says so. Begin and end never block: the bus calls are asynchronous,
// and an activity ended before its inhibitor was granted gives it back as
// soon as it arrives.
//
// Used on the thread that made the object (the GUI thread), whose event loop
// delivers the bus replies.

#include <QString>

#include <functional>
#include <memory>
#include <vector>

namespace platform {

enum class ActivityOption : unsigned {
    userInitiated = 1u << 0,
    idleDisplaySleepDisabled = 1u << 1,
};

struct ActivityOptions {
    unsigned bits = 0;

    constexpr ActivityOptions() = default;
    constexpr ActivityOptions(ActivityOption option)
        : bits(static_cast<unsigned>(option))
    {}
    constexpr bool contains(ActivityOption option) const { return (bits & static_cast<unsigned>(option)) != 0; }
    friend constexpr ActivityOptions operator|(ActivityOptions a, ActivityOptions b)
    {
        ActivityOptions both;
        both.bits = a.bits | b.bits;
        return both;
    }
    friend constexpr bool operator==(ActivityOptions, ActivityOptions) = default;
};

constexpr ActivityOptions operator|(ActivityOption a, ActivityOption b)
{
    return ActivityOptions(a) | ActivityOptions(b);
}

// The token of one activity; only the object that began it knows its inside.
class DisplayAwakeActivity {
public:
    virtual ~DisplayAwakeActivity() = default;
};

class DisplayAwake {
public:
    virtual ~DisplayAwake() = default;

    // Begins an activity and returns its token at once.
    virtual std::shared_ptr<DisplayAwakeActivity> beginActivity(ActivityOptions options, const QString& reason) = 0;
    // Ends an activity that this object began; ending it again does nothing.
    virtual void endActivity(const std::shared_ptr<DisplayAwakeActivity>& activity) = 0;
};

// The Linux stand-in described above.
class LinuxDisplayAwake final : public DisplayAwake {
public:
    using Log = std::function<void(const QString&)>;

    // The bus connections used, by the names they were registered under
    // (QDBusConnection::connectToBus); empty: the user's session bus and the
    // system bus.
    struct Buses {
        QString session;
        QString system;
    };

    // `log` receives the line of an activity left without an inhibitor.
    explicit LinuxDisplayAwake(Log log, const Buses& buses = {});
    // Gives back every inhibitor still held; replies still on their way are dropped.
    ~LinuxDisplayAwake() override;

    LinuxDisplayAwake(const LinuxDisplayAwake&) = delete;
    LinuxDisplayAwake& operator=(const LinuxDisplayAwake&) = delete;

    std::shared_ptr<DisplayAwakeActivity> beginActivity(ActivityOptions options, const QString& reason) override;
    void endActivity(const std::shared_ptr<DisplayAwakeActivity>& activity) override;

    // What holds an activity: still being asked for, a screen-saver cookie,
    // a logind inhibitor, nothing (inert), or given back.
    enum class Holder { pending, screenSaver, logind, inert, released };
    static Holder holderOf(const std::shared_ptr<DisplayAwakeActivity>& activity);

private:
    struct Activity;
    struct Private;

    void askScreenSaver(const std::shared_ptr<Activity>& activity);
    void askLogind(const std::shared_ptr<Activity>& activity, const QString& screenSaverError);
    void leaveInert(Activity& activity, const QString& screenSaverError, const QString& logindError);
    void release(Activity& activity);

    std::unique_ptr<Private> d_;
};

}  // namespace platform
