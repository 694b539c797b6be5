// The daemon's approval step behind a scripted administrator prompt: every
// failure but the user's own cancel reaches the access card with its reason
// and the log, a cancelled prompt leaves the approval pending, and one step
// runs at a time.

#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "FakeAdminShell.h"
#include "LogRecorder.h"
#include "access/DaemonApprovalStep.h"
#include "QStringPrinter.h"

using Outcome = platform::AdminShellResult::Outcome;

namespace {

// The path is handed to a fake shell that records it, so no such file has to exist.
const char* const kHelper = "/usr/local/libexec/kelvane/kelvane-approve-daemon";

// The approval step wired to a scripted shell and a log recorder, with the reasons it reports kept
// in a list.
struct Step {
    Step()
    {
        // The step does its work while show() has already returned, so a reason can arrive on
        // another thread than the test's. The mutex guards the list on both sides.
        step.setOnFailure([this](const std::string& reason) {
            std::lock_guard lock(mutex);
            failures.push_back(reason);
        });
    }

    std::vector<std::string> reported()
    {
        std::lock_guard lock(mutex);
        return failures;
    }

    std::mutex mutex;
    std::vector<std::string> failures;
    FakeAdminShell shell;
    LogRecorder recorder;
    DaemonApprovalStep step{shell, recorder.sink(), kHelper};  // goes first: waits for its step
};

}  // namespace

// Runs one full step for each answer the prompt can give and compares the two places where a
// failure shows: the callback and the log. For the helper that exits with 4, its error text loses
// the final newline and gets "Daemon approval failed: " in front for the callback; the log line
// has "SensorAccess: " before that.
TEST(DaemonApprovalStep, EveryFailureButACancelSaysWhy)
{
    struct Case {
        const char* what;
        platform::AdminShellResult answer;
        // Without a value, the callback must not have been called at all.
        std::optional<std::string> reason;  // on the card; nothing for a cancel
        // Empty means that nothing may be logged, as after an approval. A cancel differs from it
        // by leaving a log line but no reason.
        QString logged;
    };
    const std::vector<Case> cases = {
        {"approved", {Outcome::exited, 0, {}, {}}, std::nullopt, {}},
        {"cancelled by the user",
         {Outcome::dismissed, 126, {}, {}},
         std::nullopt,
         QStringLiteral("SensorAccess: daemon approval canceled")},
        {"no polkit service (pkexec: Error getting authority)",
         {Outcome::noPrompt, 127, {}, {}, platform::AdminShellResult::noAuthorityReason},
         "Daemon approval failed: The polkit service cannot be reached: no administrator prompt can be shown.",
         QStringLiteral("SensorAccess: Daemon approval failed: The polkit service cannot be reached: no administrator "
                        "prompt can be shown.")},
        {"no authentication agent",
         {Outcome::noPrompt, 127, {}, {}, platform::AdminShellResult::noAgentReason},
         "Daemon approval failed: No polkit authentication agent is running in this session.",
         QStringLiteral(
             "SensorAccess: Daemon approval failed: No polkit authentication agent is running in this session.")},
        {"the authority refused",
         {Outcome::denied, 127, {}, {}},
         "Daemon approval failed: Admin authorization denied.",
         QStringLiteral("SensorAccess: Daemon approval failed: Admin authorization denied.")},
        {"the helper ran and failed",
         {Outcome::exited, 4, {}, "kelvane-approve-daemon: the daemon did not start\n"},
         "Daemon approval failed: kelvane-approve-daemon: the daemon did not start",
         QStringLiteral("SensorAccess: Daemon approval failed: kelvane-approve-daemon: the daemon did not start")},
        {"the helper could not be run",
         {Outcome::failed, -1, {}, {}},
         "Daemon approval failed: The daemon could not be approved.",
         QStringLiteral("SensorAccess: Daemon approval failed: The daemon could not be approved.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new rig per case starts with no calls, reasons or log lines, so the exact comparisons
        // below see this case alone.
        Step rig;
        rig.shell.answer(c.answer);
        EXPECT_TRUE(rig.step.show());
        // The answer is handled in the background; calls, reasons and log lines are complete only
        // after the join.
        rig.step.join();
        ASSERT_EQ(rig.shell.calls().size(), 1u);
        EXPECT_EQ(rig.shell.calls()[0].program, kHelper);
        EXPECT_EQ(rig.shell.calls()[0].arguments, std::vector<std::string>{"approve"});
        EXPECT_EQ(rig.reported(), c.reason ? std::vector<std::string>{*c.reason} : std::vector<std::string>{});
        EXPECT_EQ(rig.recorder.lines(), c.logged.isEmpty() ? QStringList() : QStringList{c.logged});
    }
}

// Holds the first prompt open at the fake shell's gate while a second show() comes in, then checks
// by the number of shell calls that the second one started nothing.
TEST(DaemonApprovalStep, OneStepAtATime)
{
    Step rig;
    rig.shell.answerOutcome(Outcome::dismissed);
    rig.shell.gate().hold();  // the prompt stays up
    EXPECT_TRUE(rig.step.show());
    // Makes sure that the first step has reached the shell before show() is called again;
    // otherwise the second call might come before there is a prompt.
    ASSERT_TRUE(rig.shell.gate().waitForArrivals(1));
    // The answer is true here as well, so the return value does not tell a new step from one
    // already under way. The call count after the join does.
    EXPECT_TRUE(rig.step.show()) << "its prompt is already up";
    rig.shell.gate().release();
    rig.step.join();
    EXPECT_EQ(rig.shell.calls().size(), 1u);

    // Once it has ended, the user may open it again.
    EXPECT_TRUE(rig.step.show());
    // The count rises from 1 to 2, so a finished step does not block the next one.
    rig.step.join();
    EXPECT_EQ(rig.shell.calls().size(), 2u);
}
