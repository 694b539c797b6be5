#include "Platform/VirtualSocDescriptor.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <initializer_list>
#include <set>

#include "Platform/Bundle.h"
#include "Base/Plist.h"
#include "linux/TextFile.h"

namespace platform {

// The built-in copy, generated from the resource at build time.
extern const char kBuiltInVirtualSocDescriptor[];
extern const std::size_t kBuiltInVirtualSocDescriptorSize;

namespace {

// Walks one dictionary; remembers the first fault with its key path.
class Reader {
public:
    Reader(plist_t dict, std::string path, std::string* error)
        : dict_(dict)
        , path_(std::move(path))
        , error_(error)
    {
        if (!base::plist::isDictionary(dict) && error_->empty()) {
            *error_ = (path_.empty() ? std::string("top level") : path_) + ": not a dictionary";
        }
    }

    bool ok() const { return error_->empty(); }

    // Every key of the dictionary must have been asked for.
    void finish()
    {
        if (!ok() || !base::plist::isDictionary(dict_)) {
            return;
        }
        for (const auto& [key, value] : base::plist::members(dict_)) {
            if (seen_.count(key) == 0) {
                fail(key, "unknown key");
                return;
            }
        }
    }

    double real(const char* key, double minimum, double maximum)
    {
        plist_t node = take(key);
        if (node == nullptr) {
            return 0;
        }
        const auto real = base::plist::realValue(node);
        const auto integer = base::plist::integerValue(node);
        if (!real && !integer) {
            fail(key, "not a number");
            return 0;
        }
        const double value = real ? *real : static_cast<double>(*integer);
        if (!std::isfinite(value) || value < minimum || value > maximum) {
            fail(key, "out of range");
            return 0;
        }
        return value;
    }

    int integer(const char* key, int minimum, int maximum)
    {
        plist_t node = take(key);
        if (node == nullptr) {
            return 0;
        }
        const auto value = base::plist::integerValue(node);
        if (!value) {
            fail(key, "not an integer");
            return 0;
        }
        if (*value < minimum || *value > maximum) {
            fail(key, "out of range");
            return 0;
        }
        return static_cast<int>(*value);
    }

    std::string text(const char* key)
    {
        plist_t node = take(key);
        if (node == nullptr) {
            return {};
        }
        auto value = base::plist::stringValue(node);
        if (!value || value->empty() || value->size() > 64 ||
            !std::all_of(value->begin(), value->end(), [](char c) { return c >= 0x20 && c < 0x7F; })) {
            fail(key, "not a printable text of 1 to 64 characters");
            return {};
        }
        return *value;
    }

    std::vector<plist_t> array(const char* key, std::size_t minimum, std::size_t maximum)
    {
        plist_t node = take(key);
        if (node == nullptr) {
            return {};
        }
        if (!base::plist::isArray(node)) {
            fail(key, "not a list");
            return {};
        }
        auto items = base::plist::elements(node);
        if (items.size() < minimum || items.size() > maximum) {
            fail(key, "wrong number of elements");
            return {};
        }
        return items;
    }

    std::vector<std::string> texts(const char* key, std::size_t minimum, std::size_t maximum)
    {
        std::vector<std::string> result;
        for (plist_t item : array(key, minimum, maximum)) {
            auto value = base::plist::stringValue(item);
            if (!value) {
                fail(key, "holds something other than texts");
                return {};
            }
            result.push_back(*value);
        }
        return result;
    }

    plist_t child(const char* key)
    {
        plist_t node = take(key);
        if (node != nullptr && !base::plist::isDictionary(node)) {
            fail(key, "not a dictionary");
            return nullptr;
        }
        return node;
    }

    std::string pathOf(const char* key) const { return path_.empty() ? std::string(key) : path_ + "." + key; }

    void fail(const std::string& key, const std::string& message)
    {
        if (error_->empty()) {
            *error_ = pathOf(key.c_str()) + ": " + message;
        }
    }

private:
    plist_t take(const char* key)
    {
        seen_.insert(key);
        if (!ok()) {
            return nullptr;
        }
        plist_t node = base::plist::member(dict_, key);
        if (node == nullptr) {
            fail(key, "missing");
        }
        return node;
    }

    plist_t dict_;
    std::string path_;
    std::string* error_;
    std::set<std::string> seen_;
};

bool isSmcKeyName(const std::string& name)
{
    return name.size() == 4 && std::all_of(name.begin(), name.end(), [](char c) { return c > 0x20 && c < 0x7F; });
}

std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
    return text;
}

// What a sample reader takes for an efficiency cluster.
bool readsAsEfficiency(const std::string& name)
{
    const auto text = lower(name);
    return text.find("e-cluster") != std::string::npos || text.find("e0") != std::string::npos;
}

VirtualSocDescriptor::ClusterConstants readCluster(Reader& parent, const char* key, std::string* error)
{
    VirtualSocDescriptor::ClusterConstants cluster;
    Reader reader(parent.child(key), parent.pathOf(key), error);
    if (!reader.ok()) {
        return cluster;
    }
    cluster.idleMHz = reader.real("idleMHz", 1, 10000);
    cluster.maxMHz = reader.real("maxMHz", 1, 10000);
    cluster.ladderSteps = reader.integer("ladderSteps", 2, 32);
    cluster.idleCoreW = reader.real("idleCoreW", 0, 50);
    cluster.activeCoreW = reader.real("activeCoreW", 0, 50);
    cluster.coreResistanceCPerW = reader.real("coreResistanceCPerW", 0, 20);
    cluster.coreTimeConstantS = reader.real("coreTimeConstantS", 0.01, 3600);
    cluster.sensorOffsetStepC = reader.real("sensorOffsetStepC", 0, 5);
    reader.finish();
    if (reader.ok() && cluster.idleMHz >= cluster.maxMHz) {
        reader.fail("idleMHz", "not below maxMHz");
    }
    return cluster;
}

VirtualSocDescriptor::ThermalLimits readLimits(Reader& parent, std::string* error)
{
    VirtualSocDescriptor::ThermalLimits limits;
    Reader reader(parent.child("limits"), parent.pathOf("limits"), error);
    if (!reader.ok()) {
        return limits;
    }
    limits.throttleStartC = reader.real("throttleStartC", 15, 130);
    limits.throttleEndC = reader.real("throttleEndC", 15, 130);
    limits.throttleMinimumFactor = reader.real("throttleMinimumFactor", 0.05, 1);
    limits.moderateC = reader.real("moderateC", 15, 130);
    limits.heavyC = reader.real("heavyC", 15, 130);
    limits.trappingC = reader.real("trappingC", 15, 130);
    reader.finish();
    if (reader.ok() && limits.throttleStartC >= limits.throttleEndC) {
        reader.fail("throttleStartC", "not below throttleEndC");
    }
    if (reader.ok() && !(limits.moderateC < limits.heavyC && limits.heavyC < limits.trappingC)) {
        reader.fail("moderateC", "thresholds must rise: moderate < heavy < trapping");
    }
    return limits;
}

VirtualSocDescriptor::Result decode(plist_t root)
{
    std::string error;
    VirtualSocDescriptor d;
    Reader top(root, "", &error);
    if (top.ok() && top.integer("version", 2, 2) != 2) {
        top.fail("version", "unsupported");
    }

    if (Reader identity(top.child("identity"), "identity", &error); identity.ok()) {
        d.identity.brandString = identity.text("brandString");
        d.identity.model = identity.text("model");
        d.identity.arm64 = identity.integer("arm64", 0, 1);
        identity.finish();
    }

    if (Reader cpu(top.child("cpu"), "cpu", &error); cpu.ok()) {
        d.cpu.efficiencyShare = cpu.real("efficiencyShare", 0.01, 0.9);
        d.cpu.maxCoresPerPerformanceCluster = cpu.integer("maxCoresPerPerformanceCluster", 1, 64);
        d.cpu.efficiencyClusterName = cpu.text("efficiencyClusterName");
        d.cpu.performanceClusterName = cpu.text("performanceClusterName");
        const auto pair = cpu.texts("performanceClusterPairNames", 2, 2);
        if (pair.size() == 2) {
            d.cpu.performanceClusterPairNames = {pair[0], pair[1]};
        }
        d.cpu.downShareOfIdle = cpu.real("downShareOfIdle", 0, 1);
        d.cpu.sleepLoad = cpu.real("sleepLoad", 0, 0.5);
        d.cpu.efficiency = readCluster(cpu, "efficiency", &error);
        d.cpu.performance = readCluster(cpu, "performance", &error);
        d.cpu.limits = readLimits(cpu, &error);
        cpu.finish();
        if (cpu.ok() && !readsAsEfficiency(d.cpu.efficiencyClusterName)) {
            cpu.fail("efficiencyClusterName", "does not read as an efficiency cluster");
        }
        for (const auto& name : {d.cpu.performanceClusterName, d.cpu.performanceClusterPairNames[0],
                                 d.cpu.performanceClusterPairNames[1]}) {
            if (cpu.ok() && (name.empty() || readsAsEfficiency(name))) {
                cpu.fail("performanceClusterName", "a performance cluster name reads as efficiency");
            }
        }
        // Two efficiency-core sensors must never come within 0.1 °C, however
        // the cores are loaded: the step beats the most one core can heat itself.
        const auto& e = d.cpu.efficiency;
        if (cpu.ok() && e.sensorOffsetStepC <= 0.1 + e.coreResistanceCPerW * e.activeCoreW) {
            cpu.fail("efficiency", "sensorOffsetStepC must exceed 0.1 + coreResistanceCPerW * activeCoreW");
        }
    }

    if (Reader gpu(top.child("gpu"), "gpu", &error); gpu.ok()) {
        d.gpu.model = gpu.text("model");
        d.gpu.coreCount = gpu.integer("coreCount", 1, 1024);
        d.gpu.clusterCount = gpu.integer("clusterCount", 1, 64);
        d.gpu.idleMHz = gpu.real("idleMHz", 1, 10000);
        d.gpu.maxMHz = gpu.real("maxMHz", 1, 10000);
        d.gpu.ladderSteps = gpu.integer("ladderSteps", 2, 32);
        d.gpu.idleW = gpu.real("idleW", 0, 100);
        d.gpu.activeW = gpu.real("activeW", 0, 500);
        d.gpu.activeFloorW = gpu.real("activeFloorW", 0, 100);
        d.gpu.resistanceCPerW = gpu.real("resistanceCPerW", 0, 20);
        d.gpu.timeConstantS = gpu.real("timeConstantS", 0.01, 3600);
        d.gpu.sensorOffsetStepC = gpu.real("sensorOffsetStepC", 0, 5);
        d.gpu.rendererShare = gpu.real("rendererShare", 0, 1);
        d.gpu.tilerShare = gpu.real("tilerShare", 0, 1);
        d.gpu.limits = readLimits(gpu, &error);
        gpu.finish();
        if (gpu.ok() && d.gpu.idleMHz >= d.gpu.maxMHz) {
            gpu.fail("idleMHz", "not below maxMHz");
        }
        if (gpu.ok() && d.gpu.clusterCount > d.gpu.coreCount) {
            gpu.fail("clusterCount", "more clusters than cores");
        }
    }

    if (Reader ne(top.child("neuralEngine"), "neuralEngine", &error); ne.ok()) {
        for (plist_t unit : ne.array("units", 1, 8)) {
            Reader unitReader(unit, ne.pathOf("units"), &error);
            if (!unitReader.ok()) {
                break;
            }
            VirtualSocDescriptor::NeuralEngineUnit value;
            value.cores = unitReader.integer("cores", 1, 64);
            value.boardSubType = unitReader.integer("boardSubType", 0, 255);
            unitReader.finish();
            d.neuralEngine.units.push_back(value);
        }
        d.neuralEngine.activeW = ne.real("activeW", 0, 100);
        d.neuralEngine.activeFloorW = ne.real("activeFloorW", 0, 100);
        ne.finish();
    }

    if (Reader thermal(top.child("thermal"), "thermal", &error); thermal.ok()) {
        auto& t = d.thermal;
        t.ambientC = thermal.real("ambientC", 15, 45);
        t.dieResistanceCPerW = thermal.real("dieResistanceCPerW", 0, 20);
        t.dieTimeConstantS = thermal.real("dieTimeConstantS", 0.01, 3600);
        t.platformBaseW = thermal.real("platformBaseW", 0, 500);
        t.updateIntervalS = thermal.real("updateIntervalS", 0, 10);
        thermal.finish();
        // A die under pressure at ambient would never rest.
        if (thermal.ok() && !(t.ambientC + 5 < d.cpu.limits.moderateC)) {
            thermal.fail("ambientC", "not 5 below cpu.limits.moderateC");
        }
        if (thermal.ok() && !(t.ambientC + 5 < d.gpu.limits.moderateC)) {
            thermal.fail("ambientC", "not 5 below gpu.limits.moderateC");
        }
    }

    if (Reader smc(top.child("smc"), "smc", &error); smc.ok()) {
        d.smc.efficiencyCoreKeys = smc.texts("efficiencyCoreKeys", 1, 64);
        d.smc.performanceCoreKeys = smc.texts("performanceCoreKeys", 1, 64);
        d.smc.gpuKeys = smc.texts("gpuKeys", 2, 64);
        d.smc.packageAverageKey = smc.text("packageAverageKey");
        d.smc.packageMaximumKey = smc.text("packageMaximumKey");
        smc.finish();
        std::set<std::string> names;
        std::size_t total = 0;
        for (const auto* list : {&d.smc.efficiencyCoreKeys, &d.smc.performanceCoreKeys, &d.smc.gpuKeys}) {
            for (const auto& name : *list) {
                names.insert(name);
                ++total;
                if (smc.ok() && (!isSmcKeyName(name) || name[0] != 'T')) {
                    smc.fail(name, "not a four-character temperature key");
                }
            }
        }
        for (const auto& name : {d.smc.packageAverageKey, d.smc.packageMaximumKey}) {
            names.insert(name);
            ++total;
            if (smc.ok() && (!isSmcKeyName(name) || name[0] != 'T')) {
                smc.fail(name, "not a four-character temperature key");
            }
        }
        if (smc.ok() && names.size() != total) {
            smc.fail("efficiencyCoreKeys", "a key is listed twice");
        }
    }

    top.finish();
    if (!error.empty()) {
        return {std::nullopt, error};
    }
    return {std::move(d), {}};
}

}  // namespace

std::vector<double> VirtualSocDescriptor::frequencyLadder(double idleMHz, double maxMHz, int steps)
{
    const int count = std::max(steps, 2);
    std::vector<double> ladder;
    ladder.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        ladder.push_back(std::round(idleMHz + (maxMHz - idleMHz) * i / (count - 1)));
    }
    return ladder;
}

VirtualSocDescriptor::Result VirtualSocDescriptor::parse(std::string_view bytes)
{
    base::plist::Node root = base::plist::parse(bytes);
    if (!root) {
        return {std::nullopt, "not a property list"};
    }
    return decode(root.get());
}

VirtualSocDescriptor::Result VirtualSocDescriptor::load(const std::filesystem::path& file)
{
    const auto bytes = textfile::read(file, 1 << 20);
    if (!bytes) {
        return {std::nullopt, file.string() + ": cannot be read"};
    }
    return parse(*bytes);
}

VirtualSocDescriptor::Result VirtualSocDescriptor::fromBundle(const Bundle& bundle)
{
    const auto file = bundle.resource("virtual_soc", "plist");
    if (!file) {
        return {std::nullopt, "virtual_soc.plist: missing from the bundle's resources"};
    }
    return load(*file);
}

VirtualSocDescriptor::Result VirtualSocDescriptor::builtIn()
{
    return parse(std::string_view(kBuiltInVirtualSocDescriptor, kBuiltInVirtualSocDescriptorSize));
}

}  // namespace platform
