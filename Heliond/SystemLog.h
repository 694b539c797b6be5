#pragma once

// The daemon's log lines go to the system log; it keeps no file of its own.

#include <string>

namespace heliond {

void openSystemLog();
void writeSystemLog(const std::string& line);

}  // namespace heliond
