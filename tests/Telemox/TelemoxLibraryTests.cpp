// Checks on the built library itself: its identity, what it exports and
// what it links.

#include "Telemox/TelemoxVersion.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

// Runs the command through the shell with popen and returns what it prints on standard output, one
// entry per line without its line end. A command that cannot be started is a test failure here and
// gives an empty list. The exit status is not handed back, so callers judge a run by the lines
// alone.
std::vector<std::string> outputLines(const std::string& command)
{
    // pclose as the deleter closes the pipe and collects the child on each way out; a null pipe is
    // not passed to it.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    std::vector<std::string> lines;
    if (!pipe) {
        ADD_FAILURE() << "cannot run " << command;
        return lines;
    }
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, pipe.get()) != nullptr) {
        std::string line(buffer);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
            line.pop_back();
        }
        lines.push_back(line);
    }
    return lines;
}

TEST(TelemoxLibrary, IdentitySymbols)
{
    EXPECT_EQ(TelemoxVersionNumber, 83.0);
    // EXPECT_STREQ takes char pointers, hence the cast. The whole text counts, with its two blanks
    // before PROJECT and its final newline.
    EXPECT_STREQ(reinterpret_cast<const char*>(TelemoxVersionString), "@(#)PROGRAM:Telemox  PROJECT:Kelvane-83\n");
}

TEST(TelemoxLibrary, ExportsOnlyItsInterface)
{
    // The posix format puts the symbol name first on its line with a blank after it, which is what
    // makes a comparison of line starts possible.
    const std::vector<std::string> lines =
        outputLines("nm -D --defined-only --demangle --format=posix '" TELEMOX_LIBRARY_FILE "'");
    // Without lines the loop below would check nothing.
    ASSERT_FALSE(lines.empty());
    // The families of the interface, as prefixes of demangled names.
    const std::vector<std::string> families = {
        "TelemoxVersionNumber ",
        "TelemoxVersionString ",
        "telemox::operator==(telemox::SensorAccessState const&, telemox::SensorAccessState const&) ",
        "telemox::SensorAccessState::",
        "telemox::SensorDaemonHello::",
        "telemox::SensorDaemonWireCodec::",
        "telemox::SensorDaemonFrameBuffer::",
        "telemox::PowermetricsError::",
        "telemox::PowermetricsParser::",
    };
    // The check runs both ways: a line outside the families fails in the loop, and a family that
    // no line matched leaves this set too small at the end. Entries ending in a blank match one
    // complete name, while those ending in "::" take in whatever members the class exports.
    std::set<std::string> seen;
    for (const std::string& line : lines) {
        bool known = false;
        for (const std::string& family : families) {
            if (line.rfind(family, 0) == 0) {
                known = true;
                seen.insert(family);
            }
        }
        EXPECT_TRUE(known) << "unexpected export: " << line;
    }
    EXPECT_EQ(seen.size(), families.size()) << "a family of the interface is not exported";
}

TEST(TelemoxLibrary, LinksNoQtAndCarriesItsSoname)
{
    const std::vector<std::string> lines = outputLines("readelf -d '" TELEMOX_LIBRARY_FILE "'");
    bool soname = false;
    for (const std::string& line : lines) {
        if (line.find("(NEEDED)") != std::string::npos) {
            EXPECT_EQ(line.find("Qt"), std::string::npos) << line;
        }
        // Once the right entry has been found the flag stays set, whatever lines follow.
        soname = soname ||
                 (line.find("(SONAME)") != std::string::npos && line.find("[libTelemox.so.1]") != std::string::npos);
    }
    EXPECT_TRUE(soname);
}

}  // namespace
