// The daemon's approval helper built for the end-to-end test: its records,
// socket and daemon are those of the test's staging folder. The daemon is the
// daemon's core as a test program, told its socket, tool, allowed peer (the
// client installed in the staged application's place) and log on its command
// line; systemd never counts as running here.

#include "AccessEndToEndPaths.h"
#include "ApprovalHelper.h"

int main(int argc, char** argv)
{
    const ApprovalHelperConfiguration configuration{
        .label = kEndToEndLabel,
        .approvalDirectory = kEndToEndApprovals,
        .socketPath = kEndToEndSocket,
        .daemonCommand = {kEndToEndDaemon, "--socket", kEndToEndSocket, "--tool", kEndToEndTool, "--peer",
                          kEndToEndPeer, "--log", kEndToEndDaemonLog},
        .systemdRuntime = "/nonexistent/systemd/system",
    };
    return runApprovalHelper(configuration, argc, argv);
}
