/*
 * Sends log lines to syslog.
 */
#include "SystemLog.h"

#include <syslog.h>

namespace heliond {

void openSystemLog()
{
    ::openlog("Heliond", LOG_PID | LOG_NDELAY, LOG_DAEMON);
}

// The fixed format keeps percent signs in the line literal.
void writeSystemLog(const std::string& line)
{
    ::syslog(LOG_NOTICE, "%s", line.c_str());
}

}  // namespace heliond
