#pragma once

// What the engine tests share: a recorder of log lines, the bundle's model
// package, and a bounded wait for a condition that other threads change.

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include "EngineThreads.h"

class LogRecorder {
public:
    std::function<void(const QString&)> sink()
    {
        return [this](const QString& line) {
            std::lock_guard lock(mutex_);
            lines_.push_back(line);
        };
    }
    QStringList lines() const
    {
        std::lock_guard lock(mutex_);
        return lines_;
    }

private:
    mutable std::mutex mutex_;
    QStringList lines_;
};

inline std::filesystem::path bundledModel()
{
    return std::filesystem::path(KELVANE_TEST_BUNDLE_DIR) / "Contents" / "Resources" / "ANEStress.mlmodelc";
}

inline std::filesystem::path fixtureModel(const char* name)
{
    return std::filesystem::path(KELVANE_TEST_FIXTURES_DIR) / (std::string(name) + ".mlmodelc");
}

// Polls a condition that load threads change until it holds or the time runs
// out (there is no event to wait on for these).
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10))
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Every engine test ends with no load thread left running.
inline void expectAllEngineThreadsEnd()
{
    EXPECT_TRUE(EngineThreads::shared().waitUntilRunningAtMost(0, std::chrono::seconds(10)));
}

// Runs the current test case again in a child process of this program, with
// these variables added to its environment, and expects it to exit normally
// with status 0. Gives what the child printed.
inline QString runThisTestInAChild(const std::vector<std::pair<QString, QString>>& variables)
{
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const auto& [name, value] : variables) {
        environment.insert(name, value);
    }
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    child.start(QStringLiteral("/proc/self/exe"),
                {QStringLiteral("--gtest_filter=%1.%2").arg(test->test_suite_name(), test->name())});
    EXPECT_TRUE(child.waitForFinished(60'000));
    const QString output = QString::fromUtf8(child.readAll());
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << output.toStdString();
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    return output;
}
