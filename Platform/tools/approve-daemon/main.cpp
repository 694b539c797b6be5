// kelvane-approve-daemon: approves the sensor daemon and starts it (see
// ApprovalHelper.h). Everything it acts on is a build setting.

#include "ApprovalHelper.h"

int main(int argc, char** argv)
{
    ApprovalHelperConfiguration configuration{
        .label = KELVANE_DAEMON_SERVICE_NAME,
        .approvalDirectory = KELVANE_APPROVAL_DIR,
        .socketPath = KELVANE_DAEMON_SOCKET_DIR "/" KELVANE_DAEMON_SERVICE_NAME ".sock",
        .daemonCommand = {KELVANE_DAEMON_PROGRAM},
    };
#ifdef KELVANE_DAEMON_WITHOUT_SYSTEMD
    configuration.systemdRuntime.clear();  // a staged install: no unit of it is systemd's
#endif
    return runApprovalHelper(configuration, argc, argv);
}
