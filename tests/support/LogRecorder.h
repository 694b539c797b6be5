#pragma once

// The log lines a component wrote through the sink a test handed it, kept in
// order; any thread may write.

#include <QString>
#include <QStringList>

#include <mutex>

#include "common/LogSink.h"

class LogRecorder {
public:
    // A sink that records here; the recorder must outlive it.
    LogSink sink()
    {
        return LogSink([this](const QString& line) {
            std::lock_guard lock(mutex_);
            lines_.push_back(line);
        });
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
