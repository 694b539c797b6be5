#pragma once

// A service manager whose one daemon service reports the status a test sets
// and answers registration as the test says. Safe to call from several
// threads.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Platform/ServiceManagement.h"

class FakeDaemonService final : public platform::DaemonService {
public:
    // The status from now on.
    void setStatus(platform::ServiceStatus status)
    {
        std::lock_guard lock(mutex_);
        status_ = status;
    }
    // What registering does: the error it returns and the status it leaves.
    void onRegister(std::optional<platform::PlatformError> error, std::optional<platform::ServiceStatus> statusAfter)
    {
        std::lock_guard lock(mutex_);
        registerError_ = std::move(error);
        statusAfterRegister_ = statusAfter;
    }
    // What missingPiece() names from now on.
    void setMissingPiece(std::string piece)
    {
        std::lock_guard lock(mutex_);
        missingPiece_ = std::move(piece);
    }
    int registerCalls() const
    {
        std::lock_guard lock(mutex_);
        return registerCalls_;
    }

    platform::ServiceStatus status() override
    {
        std::lock_guard lock(mutex_);
        return status_;
    }
    std::optional<platform::PlatformError> registerService() override
    {
        std::lock_guard lock(mutex_);
        ++registerCalls_;
        if (statusAfterRegister_) {
            status_ = *statusAfterRegister_;
        }
        return registerError_;
    }
    std::string missingPiece() override
    {
        std::lock_guard lock(mutex_);
        return missingPiece_;
    }

private:
    mutable std::mutex mutex_;
    platform::ServiceStatus status_ = platform::ServiceStatus::notRegistered;
    std::optional<platform::PlatformError> registerError_;
    std::optional<platform::ServiceStatus> statusAfterRegister_;
    int registerCalls_ = 0;
    std::string missingPiece_;
};

class FakeServiceManager final : public platform::ServiceManager {
public:
    std::shared_ptr<platform::DaemonService> daemonService(const std::string& plistName) override
    {
        std::lock_guard lock(mutex_);
        plistNames_.push_back(plistName);
        return service;
    }
    std::vector<std::string> plistNames() const
    {
        std::lock_guard lock(mutex_);
        return plistNames_;
    }

    const std::shared_ptr<FakeDaemonService> service = std::make_shared<FakeDaemonService>();

private:
    mutable std::mutex mutex_;
    std::vector<std::string> plistNames_;
};
