/*
 * Keeps services in a list and gives out numbered handles that map back to them, all under one
 * mutex. A test adds services and properties; the code under test looks a service up, reads from
 * its handle, opens a connection and releases or closes each when done. Struct calls pass through
 * the connection to the FakeSmc behind it. Services are never erased, so a ServiceId, which is an
 * index into the list, stays valid for the life of the registry.
 */
#pragma once

// A fake I/O registry: services by class with property-list properties, and
// user-client connections to an "AppleSMC" service that a FakeSmc answers.
// Every handle it gives out is counted until released, so a test can check
// that its caller releases what it looks up. Safe to call from several threads.

#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <plist/plist.h>

#include "FakeSmc.h"
#include "Platform/IoRegistry.h"
#include "Base/Plist.h"

class FakeIoRegistry final : public platform::IoRegistry {
public:
    using ServiceId = std::size_t;

    ServiceId addService(const std::string& className)
    {
        const std::lock_guard lock(mutex_);
        services_.push_back(Service{className, base::plist::Node(plist_new_dict()), nullptr});
        return services_.size() - 1;
    }
    // Adds an "AppleSMC" service whose connections of type 0 talk to `smc`.
    ServiceId addSmc(FakeSmc& smc)
    {
        // addService takes the mutex itself and has let it go by the time the next line locks it;
        // std::mutex cannot be locked twice by one thread. Only the address of `smc` is kept, so
        // it must outlive its use through the registry.
        const ServiceId id = addService("AppleSMC");
        const std::lock_guard lock(mutex_);
        services_[id].smc = &smc;
        return id;
    }
    // Sets a property; the registry takes over `value`.
    void setProperty(ServiceId service, const std::string& key, plist_t value)
    {
        const std::lock_guard lock(mutex_);
        // An existing value under the key is replaced. An id that was never given out makes at()
        // throw.
        plist_dict_set_item(services_.at(service).properties.get(), key.c_str(), value);
    }
    void removeProperty(ServiceId service, const std::string& key)
    {
        const std::lock_guard lock(mutex_);
        plist_dict_remove_item(services_.at(service).properties.get(), key.c_str());
    }
    void removeServices(const std::string& className)
    {
        const std::lock_guard lock(mutex_);
        for (Service& service : services_) {
            if (service.className == className) {
                // Blanking the name hides the service from lookups by class without shifting the
                // indexes of the others. Handles already given out still reach its properties, and
                // their name() becomes an empty string.
                service.className.clear();
            }
        }
    }

    // While true, every open returns kIoReturnError; connections already open go on working.
    bool failOpen = false;

    // Handles looked up and not yet released.
    std::size_t outstandingObjects() const
    {
        const std::lock_guard lock(mutex_);
        return objects_.size();
    }
    std::size_t openConnections() const
    {
        const std::lock_guard lock(mutex_);
        return connections_.size();
    }
    // Counts releases of handles that are not outstanding, including a second release: releasing
    // 100 twice after one lookup leaves this at 1.
    int unknownReleases() const
    {
        const std::lock_guard lock(mutex_);
        return unknownReleases_;
    }

    // Each successful lookup makes a new handle, even for the same service, and each needs its own
    // release. Returns 0 when nothing matches, a value no handle has since numbering starts at
    // 100.
    platform::IoObject matchingService(std::string_view className) override
    {
        const std::lock_guard lock(mutex_);
        for (ServiceId id = 0; id < services_.size(); ++id) {
            if (services_[id].className == className) {
                return newObject(id);
            }
        }
        return 0;
    }
    // With two matching services on a new registry this returns 100 and 101, and
    // outstandingObjects() is 2 until they are released.
    std::vector<platform::IoObject> matchingServices(std::string_view className) override
    {
        const std::lock_guard lock(mutex_);
        std::vector<platform::IoObject> found;
        for (ServiceId id = 0; id < services_.size(); ++id) {
            if (services_[id].className == className) {
                found.push_back(newObject(id));
            }
        }
        return found;
    }
    base::plist::Node property(platform::IoObject object, std::string_view key) override
    {
        const std::lock_guard lock(mutex_);
        const Service* service = serviceOf(object);
        if (service == nullptr) {
            return {};
        }
        plist_t value = plist_dict_get_item(service->properties.get(), std::string(key).c_str());
        // plist_dict_get_item lends a node the dictionary still owns, so a copy goes out; a later
        // setProperty or removeProperty cannot take it from the caller.
        return base::plist::Node(value != nullptr ? plist_copy(value) : nullptr);
    }
    std::optional<std::string> name(platform::IoObject object) override
    {
        const std::lock_guard lock(mutex_);
        const Service* service = serviceOf(object);
        return service != nullptr ? std::optional<std::string>(service->className) : std::nullopt;
    }
    void release(platform::IoObject object) override
    {
        const std::lock_guard lock(mutex_);
        if (objects_.erase(object) == 0) {
            ++unknownReleases_;
        }
    }

    platform::IoReturn open(platform::IoObject object, std::uint32_t type, platform::IoConnect* connection) override
    {
        const std::lock_guard lock(mutex_);
        const Service* service = serviceOf(object);
        // Only type 0 on a service added by addSmc opens. On failure *connection is left as it
        // was.
        if (service == nullptr || service->smc == nullptr || type != 0 || failOpen || connection == nullptr) {
            return platform::kIoReturnError;
        }
        *connection = nextHandle_++;
        // The connection refers to the FakeSmc directly, so it keeps working after the service's
        // object handle is released.
        connections_[*connection] = service->smc;
        return platform::kIoReturnSuccess;
    }
    platform::IoReturn callStructMethod(platform::IoConnect connection, std::uint32_t selector, const void* input,
                                        std::size_t inputSize, void* output, std::size_t* outputSize) override
    {
        // The mutex covers only the lookup and is free again before the FakeSmc runs, so a slow
        // answer does not block other registry calls.
        FakeSmc* smc = nullptr;
        {
            const std::lock_guard lock(mutex_);
            const auto found = connections_.find(connection);
            // Selector 2 is the one call answered; another selector or a closed connection gets
            // kIoReturnBadArgument.
            if (found == connections_.end() || selector != 2) {
                return platform::kIoReturnBadArgument;
            }
            smc = found->second;
        }
        return smc->handle(input, inputSize, output, outputSize);
    }
    platform::IoReturn close(platform::IoConnect connection) override
    {
        const std::lock_guard lock(mutex_);
        return connections_.erase(connection) != 0 ? platform::kIoReturnSuccess : platform::kIoReturnBadArgument;
    }

private:
    struct Service {
        std::string className;
        base::plist::Node properties;
        FakeSmc* smc;
    };

    // The caller must hold mutex_. Objects and connections draw from the same counter, so no
    // number stands for both.
    platform::IoObject newObject(ServiceId id)
    {
        const platform::IoObject handle = nextHandle_++;
        objects_[handle] = id;
        return handle;
    }
    // The caller must hold mutex_ for as long as it uses the pointer, since addService may move
    // the list's elements. Null means the handle is unknown or already released.
    const Service* serviceOf(platform::IoObject object) const
    {
        const auto found = objects_.find(object);
        return found != objects_.end() ? &services_[found->second] : nullptr;
    }

    mutable std::mutex mutex_;
    std::vector<Service> services_;
    std::map<platform::IoObject, ServiceId> objects_;
    std::map<platform::IoConnect, FakeSmc*> connections_;
    std::uint32_t nextHandle_ = 100;
    int unknownReleases_ = 0;
};
