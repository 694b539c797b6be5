#pragma once

// The user's folders of one run of the real application, all in a temporary
// folder: its home, XDG folders, runtime folder and temporary folder, and a
// session bus address that leads nowhere. Set for the life of the object, so
// that the application started meanwhile touches nothing of the real user.

#include <filesystem>
#include <sstream>
#include <string>

#include "TemporaryDirectory.h"
#include "TestText.h"

struct ApplicationHome {
    ApplicationHome()
        : folder(home.path().string())
        , homeVariable("HOME", folder)
        , data("XDG_DATA_HOME", folder + "/data")
        , state("XDG_STATE_HOME", folder + "/state")
        , config("XDG_CONFIG_HOME", folder + "/config")
        , runtime("XDG_RUNTIME_DIR", folder)
        , temporary("TMPDIR", folder)
        , bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + folder + "/no-bus")
    {}

    std::filesystem::path logFile() const { return home.path() / "data" / "Kelvane" / "logs" / "last_session.log"; }
    std::filesystem::path resultsFolder() const { return home.path() / "data" / "Kelvane" / "results"; }
    std::string log() const { return readFile(logFile()); }

    TemporaryDirectory home;
    std::string folder;
    ScopedEnvironment homeVariable, data, state, config, runtime, temporary, bus;
};

// How often a line of the session log ends with the message.
inline int linesEnding(const std::string& log, const std::string& message)
{
    int count = 0;
    std::istringstream stream(log);
    for (std::string line; std::getline(stream, line);) {
        if (line.ends_with("] " + message)) {
            ++count;
        }
    }
    return count;
}
