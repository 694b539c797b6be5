#include "Platform/VirtualSocDescriptor.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <set>

#include "Platform/Bundle.h"
#include "Base/ClassicLocale.h"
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

    // A reader of the dictionary under `key`, or of `node`, an element of
    // the list under it; both report their faults where this one does.
    Reader section(const char* key) { return Reader(child(key), pathOf(key), error_); }
    Reader element(plist_t node, const char* key) const { return Reader(node, pathOf(key), error_); }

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

// What a sample reader takes for an efficiency cluster.
bool readsAsEfficiency(const std::string& name)
{
    const auto text = base::asciiLower(name);
    return text.find("e-cluster") != std::string::npos || text.find("e0") != std::string::npos;
}

VirtualSocDescriptor::ClusterConstants readCluster(Reader& parent, const char* key)
{
    VirtualSocDescriptor::ClusterConstants cluster;
    Reader reader = parent.section(key);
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

VirtualSocDescriptor::ThermalLimits readLimits(Reader& parent)
{
    VirtualSocDescriptor::ThermalLimits limits;
    Reader reader = parent.section("limits");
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

void readIdentity(Reader& top, VirtualSocDescriptor::Identity& identity)
{
    Reader reader = top.section("identity");
    if (!reader.ok()) {
        return;
    }
    identity.brandString = reader.text("brandString");
    identity.model = reader.text("model");
    identity.arm64 = reader.integer("arm64", 0, 1);
    reader.finish();
}

// The cluster names must read as what they name.
void checkClusterNames(Reader& reader, const VirtualSocDescriptor::Cpu& cpu)
{
    if (reader.ok() && !readsAsEfficiency(cpu.efficiencyClusterName)) {
        reader.fail("efficiencyClusterName", "does not read as an efficiency cluster");
    }
    for (const auto& name :
         {cpu.performanceClusterName, cpu.performanceClusterPairNames[0], cpu.performanceClusterPairNames[1]}) {
        if (reader.ok() && (name.empty() || readsAsEfficiency(name))) {
            reader.fail("performanceClusterName", "a performance cluster name reads as efficiency");
        }
    }
}

void readCpu(Reader& top, VirtualSocDescriptor::Cpu& cpu)
{
    Reader reader = top.section("cpu");
    if (!reader.ok()) {
        return;
    }
    cpu.efficiencyShare = reader.real("efficiencyShare", 0.01, 0.9);
    cpu.maxCoresPerPerformanceCluster = reader.integer("maxCoresPerPerformanceCluster", 1, 64);
    cpu.efficiencyClusterName = reader.text("efficiencyClusterName");
    cpu.performanceClusterName = reader.text("performanceClusterName");
    const auto pair = reader.texts("performanceClusterPairNames", 2, 2);
    if (pair.size() == 2) {
        cpu.performanceClusterPairNames = {pair[0], pair[1]};
    }
    cpu.downShareOfIdle = reader.real("downShareOfIdle", 0, 1);
    cpu.sleepLoad = reader.real("sleepLoad", 0, 0.5);
    cpu.efficiency = readCluster(reader, "efficiency");
    cpu.performance = readCluster(reader, "performance");
    cpu.limits = readLimits(reader);
    reader.finish();
    checkClusterNames(reader, cpu);
    // Two efficiency-core sensors must never come within 0.1 °C, however
    // the cores are loaded: the step beats the most one core can heat itself.
    const auto& e = cpu.efficiency;
    if (reader.ok() && e.sensorOffsetStepC <= 0.1 + e.coreResistanceCPerW * e.activeCoreW) {
        reader.fail("efficiency", "sensorOffsetStepC must exceed 0.1 + coreResistanceCPerW * activeCoreW");
    }
}

void readGpu(Reader& top, VirtualSocDescriptor::Gpu& gpu)
{
    Reader reader = top.section("gpu");
    if (!reader.ok()) {
        return;
    }
    gpu.model = reader.text("model");
    gpu.coreCount = reader.integer("coreCount", 1, 1024);
    gpu.clusterCount = reader.integer("clusterCount", 1, 64);
    gpu.idleMHz = reader.real("idleMHz", 1, 10000);
    gpu.maxMHz = reader.real("maxMHz", 1, 10000);
    gpu.ladderSteps = reader.integer("ladderSteps", 2, 32);
    gpu.idleW = reader.real("idleW", 0, 100);
    gpu.activeW = reader.real("activeW", 0, 500);
    gpu.activeFloorW = reader.real("activeFloorW", 0, 100);
    gpu.resistanceCPerW = reader.real("resistanceCPerW", 0, 20);
    gpu.timeConstantS = reader.real("timeConstantS", 0.01, 3600);
    gpu.sensorOffsetStepC = reader.real("sensorOffsetStepC", 0, 5);
    gpu.rendererShare = reader.real("rendererShare", 0, 1);
    gpu.tilerShare = reader.real("tilerShare", 0, 1);
    gpu.limits = readLimits(reader);
    reader.finish();
    if (reader.ok() && gpu.idleMHz >= gpu.maxMHz) {
        reader.fail("idleMHz", "not below maxMHz");
    }
    if (reader.ok() && gpu.clusterCount > gpu.coreCount) {
        reader.fail("clusterCount", "more clusters than cores");
    }
}

void readNeuralEngine(Reader& top, VirtualSocDescriptor::NeuralEngine& neuralEngine)
{
    Reader reader = top.section("neuralEngine");
    if (!reader.ok()) {
        return;
    }
    for (plist_t unit : reader.array("units", 1, 8)) {
        Reader unitReader = reader.element(unit, "units");
        if (!unitReader.ok()) {
            break;
        }
        VirtualSocDescriptor::NeuralEngineUnit value;
        value.cores = unitReader.integer("cores", 1, 64);
        value.boardSubType = unitReader.integer("boardSubType", 0, 255);
        unitReader.finish();
        neuralEngine.units.push_back(value);
    }
    neuralEngine.activeW = reader.real("activeW", 0, 100);
    neuralEngine.activeFloorW = reader.real("activeFloorW", 0, 100);
    reader.finish();
}

// Read after the CPU and the GPU: ambient must sit below their pressure.
void readThermal(Reader& top, VirtualSocDescriptor& d)
{
    Reader reader = top.section("thermal");
    if (!reader.ok()) {
        return;
    }
    auto& t = d.thermal;
    t.ambientC = reader.real("ambientC", 15, 45);
    t.dieResistanceCPerW = reader.real("dieResistanceCPerW", 0, 20);
    t.dieTimeConstantS = reader.real("dieTimeConstantS", 0.01, 3600);
    t.platformBaseW = reader.real("platformBaseW", 0, 500);
    t.updateIntervalS = reader.real("updateIntervalS", 0, 10);
    reader.finish();
    // A die under pressure at ambient would never rest.
    if (reader.ok() && !(t.ambientC + 5 < d.cpu.limits.moderateC)) {
        reader.fail("ambientC", "not 5 below cpu.limits.moderateC");
    }
    if (reader.ok() && !(t.ambientC + 5 < d.gpu.limits.moderateC)) {
        reader.fail("ambientC", "not 5 below gpu.limits.moderateC");
    }
}

// Every key a four-character temperature key ("T..."), none listed twice.
void checkSmcKeys(Reader& reader, const VirtualSocDescriptor::Smc& smc)
{
    std::vector<std::string> names;
    for (const auto* list : {&smc.efficiencyCoreKeys, &smc.performanceCoreKeys, &smc.gpuKeys}) {
        names.insert(names.end(), list->begin(), list->end());
    }
    names.push_back(smc.packageAverageKey);
    names.push_back(smc.packageMaximumKey);
    for (const auto& name : names) {
        if (reader.ok() && (!isSmcKeyName(name) || name[0] != 'T')) {
            reader.fail(name, "not a four-character temperature key");
        }
    }
    if (reader.ok() && std::set<std::string>(names.begin(), names.end()).size() != names.size()) {
        reader.fail("efficiencyCoreKeys", "a key is listed twice");
    }
}

void readSmc(Reader& top, VirtualSocDescriptor::Smc& smc)
{
    Reader reader = top.section("smc");
    if (!reader.ok()) {
        return;
    }
    smc.efficiencyCoreKeys = reader.texts("efficiencyCoreKeys", 1, 64);
    smc.performanceCoreKeys = reader.texts("performanceCoreKeys", 1, 64);
    smc.gpuKeys = reader.texts("gpuKeys", 2, 64);
    smc.packageAverageKey = reader.text("packageAverageKey");
    smc.packageMaximumKey = reader.text("packageMaximumKey");
    reader.finish();
    checkSmcKeys(reader, smc);
}

VirtualSocDescriptor::Result decode(plist_t root)
{
    std::string error;
    VirtualSocDescriptor d;
    Reader top(root, "", &error);
    if (top.ok() && top.integer("version", 2, 2) != 2) {
        top.fail("version", "unsupported");
    }
    readIdentity(top, d.identity);
    readCpu(top, d.cpu);
    readGpu(top, d.gpu);
    readNeuralEngine(top, d.neuralEngine);
    readThermal(top, d);
    readSmc(top, d.smc);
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
