#pragma once

// What the engine tests share: a recorder of log lines, the bundle's model
// package, and the bounded wait for a condition that other threads change.

#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engines/EngineThreads.h"
#include "LogRecorder.h"
#include "ProcessRunner.h"
#include "TemporaryDirectory.h"
#include "WaitUntil.h"
#include "QStringPrinter.h"

inline std::filesystem::path bundledModel()
{
    return std::filesystem::path(KELVANE_TEST_BUNDLE_DIR) / "Contents" / "Resources" / "ANEStress.mlmodelc";
}

inline std::filesystem::path fixtureModel(const char* name)
{
    return std::filesystem::path(KELVANE_TEST_FIXTURES_DIR) / "models" / (std::string(name) + ".mlmodelc");
}

// Every engine test ends with no load thread left running.
inline void expectAllEngineThreadsEnd()
{
    EXPECT_TRUE(EngineThreads::shared().waitUntilRunningAtMost(0, std::chrono::seconds(10)));
}

// Runs the current test case again in a child process of this program, with
// these variables added to its environment, and expects it to exit with
// status 0. Gives what the child printed.
inline std::string runThisTestInAChild(const std::vector<std::pair<std::string, std::string>>& variables)
{
    std::vector<std::unique_ptr<ScopedEnvironment>> environment;
    environment.reserve(variables.size());
    for (const auto& [name, value] : variables) {
        environment.push_back(std::make_unique<ScopedEnvironment>(name, value));
    }
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const auto result =
        runProcess("/proc/self/exe", {std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name()},
                   std::chrono::seconds(60));
    std::string output = result.standardOutput + result.standardError;
    EXPECT_FALSE(result.timedOut) << output;
    EXPECT_EQ(result.exitCode, 0) << output;
    return output;
}
