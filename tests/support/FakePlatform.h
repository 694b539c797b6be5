#pragma once

// Fakes of the platform facilities for the layers above them: each holds
// plain values that a test sets. Every fake is safe to use from several
// threads (a sampler's queue and the test's thread).

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Platform/EngineActivity.h"
#include "Platform/HostStatistics.h"
#include "Platform/IoRegistry.h"
#include "Platform/MachineClock.h"
#include "Platform/Plist.h"
#include "Platform/PowerSources.h"
#include "Platform/ProcessInfo.h"
#include "Platform/SmcEndpoint.h"
#include "Platform/Sysctl.h"

// sysctl values by name, held as raw bytes (texts with their NUL).
class FakeSysctl final : public platform::Sysctl {
public:
    void setString(const std::string& name, const std::string& value)
    {
        std::lock_guard lock(mutex_);
        values_[name] = std::vector<char>(value.begin(), value.end());
        values_[name].push_back('\0');
    }
    template <typename T>
    void setValue(const std::string& name, const T& value)
    {
        std::vector<char> bytes(sizeof(T));
        std::memcpy(bytes.data(), &value, sizeof(T));
        std::lock_guard lock(mutex_);
        values_[name] = std::move(bytes);
    }
    void remove(const std::string& name)
    {
        std::lock_guard lock(mutex_);
        values_.erase(name);
    }

    int byName(std::string_view name, void* output, std::size_t* size) override
    {
        std::lock_guard lock(mutex_);
        auto found = values_.find(std::string(name));
        if (found == values_.end()) {
            return -1;
        }
        return platform::sysctlAnswer(found->second.data(), found->second.size(), output, size);
    }

private:
    std::mutex mutex_;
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

// Tick counters, VM statistics, page size and load averages as set.
class FakeHostStatistics final : public platform::HostStatistics {
public:
    void setTicks(std::optional<std::vector<platform::ProcessorTicks>> ticks)
    {
        std::lock_guard lock(mutex_);
        ticks_ = std::move(ticks);
    }
    // Adds to every processor's counters: `busy` ticks of user time and
    // `idle` ticks of idle time.
    void addTicks(std::uint32_t busy, std::uint32_t idle)
    {
        std::lock_guard lock(mutex_);
        if (ticks_) {
            for (auto& cpu : *ticks_) {
                cpu.user += busy;
                cpu.idle += idle;
            }
        }
    }
    void setVm(std::optional<platform::VmStatistics64> vm)
    {
        std::lock_guard lock(mutex_);
        vm_ = vm;
    }
    void setPageSize(std::optional<std::uint64_t> size)
    {
        std::lock_guard lock(mutex_);
        pageSize_ = size;
    }
    // The averages returned; fewer than asked for makes the call report fewer.
    void setLoadAverages(std::vector<double> averages)
    {
        std::lock_guard lock(mutex_);
        loads_ = std::move(averages);
    }
    int tickReads() const { return tickReads_.load(); }

    std::optional<std::vector<platform::ProcessorTicks>> processorLoadInfo() override
    {
        ++tickReads_;
        std::lock_guard lock(mutex_);
        return ticks_;
    }
    std::optional<platform::VmStatistics64> vmStatistics64() override
    {
        std::lock_guard lock(mutex_);
        return vm_;
    }
    std::optional<std::uint64_t> pageSize() override
    {
        std::lock_guard lock(mutex_);
        return pageSize_;
    }
    int loadAverages(double* averages, int count) override
    {
        std::lock_guard lock(mutex_);
        if (averages == nullptr || count <= 0 || loads_.empty()) {
            return -1;
        }
        int filled = 0;
        for (; filled < count && filled < static_cast<int>(loads_.size()); ++filled) {
            averages[filled] = loads_[static_cast<std::size_t>(filled)];
        }
        return filled;
    }

private:
    std::mutex mutex_;
    std::optional<std::vector<platform::ProcessorTicks>> ticks_ = std::vector<platform::ProcessorTicks>(8);
    std::optional<platform::VmStatistics64> vm_ = platform::VmStatistics64{};
    std::optional<std::uint64_t> pageSize_ = 16384;
    std::vector<double> loads_ = {1.0, 1.0, 1.0};
    std::atomic<int> tickReads_{0};
};

// Power-source descriptions as set (copied out on every call).
class FakePowerSources final : public platform::PowerSources {
public:
    void setDescriptions(std::vector<platform::plist::Node> descriptions)
    {
        std::lock_guard lock(mutex_);
        descriptions_ = std::move(descriptions);
    }
    // {"Current Capacity", "Max Capacity", "Power Source State"}.
    static platform::plist::Node battery(std::int64_t current, std::int64_t maximum, const std::string& state)
    {
        platform::plist::Node node(plist_new_dict());
        plist_dict_set_item(node.get(), "Current Capacity", plist_new_uint(static_cast<std::uint64_t>(current)));
        plist_dict_set_item(node.get(), "Max Capacity", plist_new_uint(static_cast<std::uint64_t>(maximum)));
        plist_dict_set_item(node.get(), "Power Source State", plist_new_string(state.c_str()));
        return node;
    }

    std::vector<platform::plist::Node> sourceDescriptions() override
    {
        std::lock_guard lock(mutex_);
        std::vector<platform::plist::Node> copies;
        for (const auto& node : descriptions_) {
            copies.emplace_back(plist_copy(node.get()));
        }
        return copies;
    }

private:
    std::mutex mutex_;
    std::vector<platform::plist::Node> descriptions_;
};

// An I/O registry of services a test adds, with property-list properties.
// A service given an SMC endpoint accepts user-client connections of type 0
// and answers their struct calls from it.
class FakeIoRegistry final : public platform::IoRegistry {
public:
    // Adds a service matched by each of its class names; returns its index.
    std::size_t addService(std::vector<std::string> classes, std::string name = {})
    {
        std::lock_guard lock(mutex_);
        services_.push_back(Service{std::move(classes), std::move(name), {}, nullptr});
        return services_.size() - 1;
    }
    void setProperty(std::size_t service, const std::string& key, platform::plist::Node value)
    {
        std::lock_guard lock(mutex_);
        services_.at(service).properties[key] = std::shared_ptr<void>(value.release(), [](void* node) {
            platform::plist::NodeDeleter{}(node);
        });
    }
    void removeProperty(std::size_t service, const std::string& key)
    {
        std::lock_guard lock(mutex_);
        services_.at(service).properties.erase(key);
    }
    // Adds an "AppleSMC" service answering from the endpoint; returns its index.
    std::size_t addSmc(std::shared_ptr<platform::SmcEndpoint> endpoint)
    {
        const auto index = addService({"AppleSMCKeysEndpoint", "AppleSMC"}, "AppleSMCKeysEndpoint");
        std::lock_guard lock(mutex_);
        services_[index].smc = std::move(endpoint);
        return index;
    }

    // Makes open() fail with this code while it is not success.
    std::atomic<platform::IoReturn> openResult{platform::kIoReturnSuccess};

    std::size_t liveObjects() const
    {
        std::lock_guard lock(mutex_);
        return objects_.size();
    }
    std::size_t openConnections() const
    {
        std::lock_guard lock(mutex_);
        return connections_.size();
    }
    int structCalls() const { return structCalls_.load(); }

    platform::IoObject matchingService(std::string_view className) override
    {
        auto all = matchingServices(className);
        for (std::size_t i = 1; i < all.size(); ++i) {
            release(all[i]);
        }
        return all.empty() ? 0 : all.front();
    }
    std::vector<platform::IoObject> matchingServices(std::string_view className) override
    {
        std::lock_guard lock(mutex_);
        std::vector<platform::IoObject> result;
        for (std::size_t i = 0; i < services_.size(); ++i) {
            for (const auto& name : services_[i].classes) {
                if (name == className) {
                    const platform::IoObject handle = next_++;
                    objects_[handle] = i;
                    result.push_back(handle);
                    break;
                }
            }
        }
        return result;
    }
    platform::plist::Node property(platform::IoObject service, std::string_view key) override
    {
        std::lock_guard lock(mutex_);
        const auto object = objects_.find(service);
        if (object == objects_.end()) {
            return {};
        }
        const auto& properties = services_[object->second].properties;
        const auto found = properties.find(std::string(key));
        if (found == properties.end()) {
            return {};
        }
        return platform::plist::Node(plist_copy(static_cast<plist_t>(found->second.get())));
    }
    std::optional<std::string> name(platform::IoObject service) override
    {
        std::lock_guard lock(mutex_);
        const auto object = objects_.find(service);
        if (object == objects_.end()) {
            return std::nullopt;
        }
        return services_[object->second].name;
    }
    void release(platform::IoObject object) override
    {
        std::lock_guard lock(mutex_);
        objects_.erase(object);
    }
    platform::IoReturn open(platform::IoObject service, std::uint32_t type, platform::IoConnect* connection) override
    {
        if (openResult.load() != platform::kIoReturnSuccess) {
            return openResult.load();
        }
        std::lock_guard lock(mutex_);
        const auto object = objects_.find(service);
        if (object == objects_.end() || connection == nullptr) {
            return platform::kIoReturnBadArgument;
        }
        const auto& smc = services_[object->second].smc;
        if (!smc || type != platform::kSmcUserClientType) {
            return platform::kIoReturnUnsupported;
        }
        const platform::IoConnect handle = next_++;
        connections_[handle] = smc;
        *connection = handle;
        return platform::kIoReturnSuccess;
    }
    platform::IoReturn callStructMethod(platform::IoConnect connection, std::uint32_t selector, const void* input,
                                        std::size_t inputSize, void* output, std::size_t* outputSize) override
    {
        ++structCalls_;
        std::shared_ptr<platform::SmcEndpoint> smc;
        {
            std::lock_guard lock(mutex_);
            const auto found = connections_.find(connection);
            if (found == connections_.end()) {
                return platform::kIoReturnNotOpen;
            }
            smc = found->second;
        }
        return smc->call(selector, input, inputSize, output, outputSize);
    }
    platform::IoReturn close(platform::IoConnect connection) override
    {
        std::lock_guard lock(mutex_);
        return connections_.erase(connection) != 0 ? platform::kIoReturnSuccess : platform::kIoReturnNotOpen;
    }

private:
    struct Service {
        std::vector<std::string> classes;
        std::string name;
        std::map<std::string, std::shared_ptr<void>> properties;
        std::shared_ptr<platform::SmcEndpoint> smc;
    };

    mutable std::mutex mutex_;
    std::vector<Service> services_;
    std::map<platform::IoObject, std::size_t> objects_;
    std::map<platform::IoConnect, std::shared_ptr<platform::SmcEndpoint>> connections_;
    std::uint32_t next_ = 0x100;
    std::atomic<int> structCalls_{0};
};

// Records the busy fractions the engines report.
class FakeEngineActivity final : public platform::EngineActivity {
public:
    std::atomic<double> gpuBusy{0};
    std::atomic<double> neuralEngineBusy{0};
    std::atomic<int> gpuReports{0};
    std::atomic<int> neuralEngineReports{0};

    void setGpuBusyFraction(double fraction) override
    {
        gpuBusy = fraction;
        ++gpuReports;
    }
    void setNeuralEngineBusyFraction(double fraction) override
    {
        neuralEngineBusy = fraction;
        ++neuralEngineReports;
    }
};

// A machine clock that moves only when the test says.
class FakeMachineClock final : public platform::MachineClock {
public:
    explicit FakeMachineClock(std::chrono::nanoseconds start = std::chrono::hours(1)) : now_(start.count()) {}
    std::chrono::nanoseconds now() const override { return std::chrono::nanoseconds(now_.load()); }
    void advance(std::chrono::nanoseconds duration) { now_ += duration.count(); }
    void set(std::chrono::nanoseconds time) { now_ = time.count(); }

private:
    std::atomic<std::int64_t> now_;
};
