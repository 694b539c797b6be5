// The daemon's approval helper as the tests build it: the same program, with
// an approval folder, a daemon socket and a daemon program of the test build
// (compiled in, as the installed helper has its own). systemd never counts as
// running here.

#include "ApprovalHelper.h"
#include "ApprovalHelperTestPaths.h"

int main(int argc, char** argv)
{
    const ApprovalHelperConfiguration configuration{
        .label = kApprovalHelperTestLabel,
        .approvalDirectory = kApprovalHelperTestRecords,
        .socketPath = kApprovalHelperTestSocket,
        .daemonCommand = {kApprovalHelperTestDaemon, kApprovalHelperTestSocket},
        .systemdRuntime = "/nonexistent/systemd/system",
    };
    return runApprovalHelper(configuration, argc, argv);
}
