/*
 * Checks that words survive the way into an exec-style argument array: one test reads the array
 * itself, the other starts a real shell with it and compares what the shell prints back through a
 * pipe.
 */
#include "Base/ArgumentVector.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "Base/Io.h"
#include "Base/UniqueFd.h"

extern char** environ;

namespace {

// What a program started with the words prints of its arguments, one a line.
std::string printedArguments(const base::ArgumentVector& argv)
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        return {};
    }
    base::UniqueFd readEnd(ends[0]);
    base::UniqueFd writeEnd(ends[1]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), STDOUT_FILENO);
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, argv.program(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // End of file reaches the reader only when no write end is open, so the parent's copy must go
    // before the loop below. The child holds just its standard output, as O_CLOEXEC closes the
    // original ends at exec.
    writeEnd.reset();
    if (spawned != 0) {
        return {};
    }
    std::string output;
    char buffer[256];
    for (ssize_t n; (n = base::readSome(readEnd.get(), buffer, sizeof buffer)) > 0;) {
        output.append(buffer, static_cast<std::size_t>(n));
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return output;
}

}  // namespace

TEST(ArgumentVector, HoldsTheWordsAsAnExecFunctionTakesThem)
{
    const struct {
        const char* what;
        std::vector<std::string> words;
    } rows[] = {
        {"a program alone", {"/bin/true"}},
        {"arguments with blanks, quotes and an empty one", {"/bin/sh", "-c", "a 'b' \"c\"", ""}},
        {"more words than a short string holds", {"/usr/bin/env", std::string(300, 'x'), "ü"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const base::ArgumentVector argv(row.words);
        EXPECT_STREQ(argv.program(), row.words.front().c_str());
        for (std::size_t i = 0; i < row.words.size(); ++i) {
            EXPECT_STREQ(argv.data()[i], row.words[i].c_str()) << i;
        }
        // The terminator sits one past the last word: with one word, data()[1] is null.
        EXPECT_EQ(argv.data()[row.words.size()], nullptr) << "ends in a null pointer";
    }
    const base::ArgumentVector split("/bin/sh", {"-c", "x"});
    EXPECT_EQ(split.words(), (std::vector<std::string>{"/bin/sh", "-c", "x"}));
}

TEST(ArgumentVector, AStartedProgramReceivesEachWordWhole)
{
    // After -c and the script, "sh" becomes $0, so "$@" starts at "two words". printf repeats its
    // format for each argument, and the empty one shows as a blank line.
    const base::ArgumentVector argv("/bin/sh", {"-c", "printf '%s\\n' \"$@\"", "sh", "two words", "", "it's"});
    EXPECT_EQ(printedArguments(argv), "two words\n\nit's\n");
}
