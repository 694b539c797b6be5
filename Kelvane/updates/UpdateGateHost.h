#pragma once

// The main window's gate: it holds the window's content and puts the
// required-update screen in its place once the gate requires an update. A
// test that is running keeps its dashboard until it has finished (its report
// shows as usual); the screen follows at once then, and the wait is logged.
// The screen, once shown, stays for the rest of the process.

#include <QStackedLayout>
#include <QWidget>

#include <functional>
#include <memory>

class UpdateGate;

class UpdateGateHost final : public QWidget {
    Q_OBJECT

public:
    using ScreenFactory = std::function<std::unique_ptr<QWidget>()>;
    using Log = std::function<void(const QString&)>;

    UpdateGateHost(UpdateGate& gate, ScreenFactory makeScreen, Log log, QWidget* parent = nullptr);

    // The window's normal content (owned by the host from now on).
    void setContent(QWidget* content);
    // Whether a test is running now; the shell follows the model's state.
    void setTestRunning(bool running);
    bool showsRequiredUpdateScreen() const { return screen_ != nullptr; }

signals:
    // The required-update screen has replaced the content.
    void requiredUpdateScreenShown();

private:
    void evaluate();

    UpdateGate& gate_;
    ScreenFactory makeScreen_;
    Log log_;
    QStackedLayout* stack_ = nullptr;
    QWidget* content_ = nullptr;
    QWidget* screen_ = nullptr;
    bool testRunning_ = false;
    bool deferralLogged_ = false;
};
