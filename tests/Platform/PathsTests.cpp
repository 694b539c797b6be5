#include <gtest/gtest.h>

#include "Platform/Paths.h"
#include "TemporaryDirectory.h"

using platform::Paths::applicationSupportDirectory;
using platform::Paths::logsDirectory;

TEST(Paths, FollowTheDesktopVariablesWhenAbsolute)
{
    ScopedEnvironment home("HOME", "/home/ada");
    {
        ScopedEnvironment data("XDG_DATA_HOME", "/srv/data");
        ScopedEnvironment state("XDG_STATE_HOME", "/srv/state");
        EXPECT_EQ(applicationSupportDirectory(), "/srv/data");
        EXPECT_EQ(logsDirectory(), "/srv/state");
    }
    // Unset, empty and relative values all fall back to the home folder.
    for (const char* value : {"", "relative/data"}) {
        ScopedEnvironment data("XDG_DATA_HOME", value);
        ScopedEnvironment state("XDG_STATE_HOME", value);
        EXPECT_EQ(applicationSupportDirectory(), "/home/ada/.local/share") << value;
        EXPECT_EQ(logsDirectory(), "/home/ada/.local/state") << value;
    }
}
