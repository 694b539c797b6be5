/*
 * Admits a new connection only when its peer meets the requirement.
 */
#include "SensorDaemonDelegate.h"

bool SensorDaemonDelegate::listenerShouldAcceptNewConnection(SensorDaemonListener&,
                                                             SensorDaemonListener::Connection& connection)
{
    if (!requirement_.isSatisfiedBy(connection.fd())) {
        return false;
    }
    // Without this object, the first request after the hello ends the connection.
    connection.setExportedObject(&service_);
    connection.resume();
    return true;
}
