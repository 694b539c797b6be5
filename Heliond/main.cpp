// Heliond: the privileged sensor daemon. Started by the service manager as
// root; no options, no environment, no configuration file: everything it
// needs is fixed when it is built.

#include <grp.h>

#include "SensorDaemon.h"
#include "SystemLog.h"

int main()
{
    heliond::openSystemLog();

    SensorDaemonConfiguration configuration{
        .socketPath = KELVANE_DAEMON_SOCKET_PATH,
        .acceptHandedOverSocket = true,
        .socketMode = KELVANE_DAEMON_SOCKET_MODE,
        .toolPath = KELVANE_POWERMETRICS_PATH,
        .peerExecutable = KELVANE_DAEMON_PEER_EXECUTABLE,
        .log = heliond::writeSystemLog,
    };
    if (const group* socketGroup = ::getgrnam(KELVANE_DAEMON_SOCKET_GROUP)) {
        configuration.socketGroup = socketGroup->gr_gid;
    }
    return runSensorDaemon(configuration);
}
