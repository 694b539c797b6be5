#pragma once

// Fakes of the platform facilities for the layers above them: each holds
// plain values that a test sets.

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "Platform/ProcessInfo.h"
#include "Platform/Sysctl.h"

// sysctl values by name, held as raw bytes (texts with their NUL).
class FakeSysctl final : public platform::Sysctl {
public:
    void setString(const std::string& name, const std::string& value)
    {
        values_[name] = std::vector<char>(value.begin(), value.end());
        values_[name].push_back('\0');
    }
    template <typename T>
    void setValue(const std::string& name, const T& value)
    {
        std::vector<char> bytes(sizeof(T));
        std::memcpy(bytes.data(), &value, sizeof(T));
        values_[name] = std::move(bytes);
    }
    void remove(const std::string& name) { values_.erase(name); }

    int byName(std::string_view name, void* output, std::size_t* size) override
    {
        auto found = values_.find(std::string(name));
        if (found == values_.end() || size == nullptr) {
            return -1;
        }
        const auto& bytes = found->second;
        if (output == nullptr) {
            *size = bytes.size();
            return 0;
        }
        if (*size < bytes.size()) {
            return -1;
        }
        std::memcpy(output, bytes.data(), bytes.size());
        *size = bytes.size();
        return 0;
    }

private:
    std::map<std::string, std::vector<char>> values_;
};

class FakeProcessInfo final : public platform::ProcessInfo {
public:
    int processorCount = 8;
    std::uint64_t memoryBytes = 16ULL << 30;
    std::string versionString = "Version 15.1 (Build 24B83)";
    std::optional<std::string> hostName = std::string("Test Mac");
    platform::ThermalState thermal = platform::ThermalState::nominal;
    int pid = 4242;

    int activeProcessorCount() override { return processorCount; }
    std::uint64_t physicalMemory() override { return memoryBytes; }
    std::string operatingSystemVersionString() override { return versionString; }
    std::optional<std::string> localizedHostName() override { return hostName; }
    platform::ThermalState thermalState() override { return thermal; }
    int processIdentifier() override { return pid; }
};
