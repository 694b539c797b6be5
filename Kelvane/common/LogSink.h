#pragma once

// Where a component writes its log lines. Every component that logs is
// handed one by whoever makes it (the application hands the session log,
// sessionLogSink(); a test a recorder of its own) and has no other way to
// log. A sink always writes somewhere: it cannot be made empty.

#include <QString>
#include <QtGlobal>

#include <concepts>
#include <functional>
#include <type_traits>
#include <utility>

class LogSink {
public:
    // Any callable that takes a line; not an empty std::function.
    template <typename Write>
    requires std::invocable<Write&, const QString&> &&(!std::same_as<std::remove_cvref_t<Write>, LogSink>)
        LogSink(Write write)  // NOLINT(google-explicit-constructor): call sites hand lambdas
        : write_(std::move(write))
    {
        Q_ASSERT_X(static_cast<bool>(write_), "LogSink", "an empty function is no sink");
    }

    void operator()(const QString& line) const { write_(line); }

    // A sink that drops every line, for callers that read no log (benchmarks).
    static LogSink discard()
    {
        return LogSink([](const QString&) {});
    }

private:
    std::function<void(const QString&)> write_;
};
