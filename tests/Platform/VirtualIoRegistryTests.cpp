// The virtual SoC as the product sees it: LinuxPlatform's services, the SMC
// key protocol through the registry's struct call, and the registry's GPU,
// Neural Engine and battery services.

#include <cmath>
#include <cstring>
#include <fstream>

#include <unistd.h>

#include <gtest/gtest.h>

#include "FakePlatform.h"
#include "Platform/LinuxPlatform.h"
#include "virtualsoc/ActivityBoard.h"
#include "virtualsoc/VirtualIoRegistry.h"
#include "virtualsoc/VirtualSoc.h"
#include "TemporaryDirectory.h"

using namespace std::chrono_literals;

namespace {

// A recorded host tree used as the file system root, so the readings do not depend on the machine
// that runs the tests.
const std::filesystem::path kHost = std::filesystem::path(KELVANE_TEST_FIXTURES_DIR) / "linux/host";

platform::VirtualSocDescriptor builtIn()
{
    return *platform::VirtualSocDescriptor::builtIn().descriptor;
}

// A raw SMC record, accessed by byte offset. It starts zeroed, so fields that a call does not set
// go out as 0.
struct Record {
    std::uint8_t bytes[platform::kSmcRecordSize] = {};
    // Copies four bytes in the host's byte order, which works at offsets that are not aligned for
    // a direct read. The offset must leave four bytes within the record.
    std::uint32_t u32(std::size_t offset) const
    {
        std::uint32_t value;
        std::memcpy(&value, bytes + offset, 4);
        return value;
    }
    std::uint8_t result() const { return bytes[platform::smc_record::result]; }
};

// One call as an SMC client makes it.
Record call(platform::IoRegistry& registry, platform::IoConnect connection, std::uint8_t command,
            std::string_view key = {}, std::uint32_t size = 0, std::uint32_t index = 0,
            platform::IoReturn* returned = nullptr)
{
    Record in;
    // The default empty key is for commands that ignore the key, such as lookup by index.
    const std::uint32_t code = platform::smcCode(key);
    std::memcpy(in.bytes + platform::smc_record::key, &code, 4);
    std::memcpy(in.bytes + platform::smc_record::dataSize, &size, 4);
    std::memcpy(in.bytes + platform::smc_record::index, &index, 4);
    in.bytes[platform::smc_record::command] = command;
    Record out;
    // Goes in as the capacity of the output buffer and comes back as the number of bytes written.
    std::size_t outSize = sizeof out.bytes;
    const auto status = registry.callStructMethod(connection, platform::kSmcStructSelector, in.bytes, sizeof in.bytes,
                                                  out.bytes, &outSize);
    if (returned != nullptr) {
        *returned = status;
    }
    // This is EXPECT because the fatal ASSERT macros return without a value and cannot be used in
    // a function that returns one. A refused call also ends up here, so malformed calls that fail
    // at the registry level are made directly instead of through this helper.
    EXPECT_EQ(outSize, platform::kSmcRecordSize);
    return out;
}

// A key's value as raw bytes together with the type and size the SMC reported for it.
struct KeyValue {
    std::string type;
    std::uint32_t size = 0;
    std::vector<std::uint8_t> bytes;
    // Needs at least four bytes and takes them as a float in host order. Check the type first: a
    // two-byte "sp78" value must be compared through bytes.
    float asFloat() const
    {
        float value;
        std::memcpy(&value, bytes.data(), 4);
        return value;
    }
};

// Reads a key in two calls, as the protocol demands: the first asks for size and type, the second
// fetches the bytes and must name that same size. An unknown key gives nullopt, so tests can use
// the result directly to ask whether a key exists.
std::optional<KeyValue> readKey(platform::IoRegistry& registry, platform::IoConnect connection, std::string_view key)
{
    const auto info = call(registry, connection, platform::kSmcCommandReadKeyInfo, key);
    // A size of 0 is treated like a missing key, so a value that is returned has at least one
    // byte.
    if (info.result() != 0 || info.u32(platform::smc_record::dataSize) == 0) {
        return std::nullopt;
    }
    KeyValue value;
    value.size = info.u32(platform::smc_record::dataSize);
    value.type = platform::smcName(info.u32(platform::smc_record::dataType));
    const auto data = call(registry, connection, platform::kSmcCommandReadBytes, key, value.size);
    if (data.result() != 0) {
        return std::nullopt;
    }
    value.bytes.assign(data.bytes + platform::smc_record::bytes, data.bytes + platform::smc_record::bytes + value.size);
    return value;
}

// A complete virtual machine with an open SMC connection. The tests share this setup and differ
// only in the host root they pass in.
struct Machine {
    explicit Machine(std::filesystem::path root = kHost)
        : platform(builtIn(), platform::LinuxPlatformOptions{
                                  .root = std::move(root), .boardPath = std::filesystem::path(), .clock = &clock})
    {
        registry = platform.services().ioRegistry;
        const auto service = registry->matchingService("AppleSMC");
        EXPECT_NE(service, 0u);
        EXPECT_EQ(registry->open(service, platform::kSmcUserClientType, &connection), platform::kIoReturnSuccess);
        // The service reference is needed only for opening. The connection outlives it, and
        // releasing it here lets tests expect a live object count of 0 at their end.
        registry->release(service);
    }
    // Declared before platform, which receives its address: members are built in this order and
    // destroyed in reverse, so the clock is there for the platform's whole life.
    FakeMachineClock clock;
    platform::LinuxPlatform platform;
    // Borrowed from platform, so it must not be used once the machine is gone.
    platform::IoRegistry* registry = nullptr;
    platform::IoConnect connection = 0;
};

}  // namespace

TEST(LinuxPlatform, HandsOutEveryFacilityWithTheVirtualIdentity)
{
    Machine machine;
    const auto services = machine.platform.services();
    // Checked fatally, because the lines below dereference these pointers.
    ASSERT_TRUE(services.ioRegistry && services.powerSources && services.sysctl && services.hostStatistics &&
                services.processInfo && services.engineActivity);
    EXPECT_EQ(platform::sysctlString(*services.sysctl, "machdep.cpu.brand_string"), "Apple Virtual SoC");
    EXPECT_EQ(platform::sysctlString(*services.sysctl, "hw.model"), "VirtualMac1,1");
    EXPECT_EQ(platform::sysctlInt32(*services.sysctl, "hw.optional.arm64"), 1);
    EXPECT_TRUE(platform::sysctlSwapUsage(*services.sysctl));
    EXPECT_EQ(services.processInfo->thermalState(), platform::ThermalState::nominal);
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(services.processInfo->operatingSystemVersionString().rfind("Version ", 0), 0u);
    // One entry per core: 2 efficiency and 6 performance cores, the same topology that is checked
    // below.
    EXPECT_EQ(services.hostStatistics->processorLoadInfo()->size(), 8u);
    EXPECT_TRUE(services.powerSources->sourceDescriptions().empty());  // the fixture host has no battery
    // An empty board path in the options means that no board is published.
    EXPECT_FALSE(machine.platform.boardPath());
    EXPECT_EQ(machine.platform.soc().topology().efficiencyCores, 2u);
    EXPECT_EQ(machine.platform.soc().topology().performanceCores, 6u);
}

TEST(VirtualSmc, ListsItsKeysInCodeOrderBehindKeyCount)
{
    Machine machine;
    const auto count = readKey(*machine.registry, machine.connection, "#KEY");
    ASSERT_TRUE(count);
    EXPECT_EQ(count->type, "ui32");
    ASSERT_EQ(count->size, 4u);
    // The count is stored with its high byte first, unlike the record's own fields, which u32()
    // reads in host order. For the 24 keys expected below the bytes are 0, 0, 0, 24.
    const std::uint32_t keys = std::uint32_t(count->bytes[0]) << 24 | std::uint32_t(count->bytes[1]) << 16 |
                               std::uint32_t(count->bytes[2]) << 8 | count->bytes[3];

    std::vector<std::string> names;
    for (std::uint32_t i = 0; i < keys; ++i) {
        // The key goes in empty and the index selects the entry; the name comes back in the
        // record's key field.
        const auto out = call(*machine.registry, machine.connection, platform::kSmcCommandKeyAtIndex, {}, 0, i);
        ASSERT_EQ(out.result(), 0);
        names.push_back(platform::smcName(out.u32(platform::smc_record::key)));
    }
    // Codes sort by byte value, so "#KEY" comes before the P names, and "TH0x" before "Te04"
    // because capitals precede small letters.
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    // The list depends on both the descriptor and the host: sensor keys appear only for cores that
    // exist, two Te and six Tp0 names here, and battery keys are absent. "#KEY" counts itself
    // among the 24.
    const std::vector<std::string> expected = {"#KEY", "PCPC", "PDTR", "PG0R", "PHPS", "PMVR", "PSTR", "TCMb",
                                               "TCMz", "TH0x", "Te04", "Te05", "Tg05", "Tg0D", "Tg0L", "Tg0T",
                                               "Tp01", "Tp05", "Tp09", "Tp0D", "Tp0H", "Tp0L", "Tp1g", "Tp1h"};
    EXPECT_EQ(names, expected);
    // Indexes start at 0, so the count itself is the first one past the end.
    const auto beyond = call(*machine.registry, machine.connection, platform::kSmcCommandKeyAtIndex, {}, 0, keys);
    EXPECT_EQ(beyond.result(), platform::kSmcResultKeyNotFound);
    EXPECT_EQ(beyond.u32(platform::smc_record::key), 0u);
}

TEST(VirtualSmc, TemperaturesPowersAndSentinelsReadAsAReaderExpects)
{
    Machine machine;
    auto& registry = *machine.registry;
    const auto connection = machine.connection;
    // These sensors must give live readings: within 15 to 130 degrees and clearly apart from
    // exactly 40, the placeholder value that sleeping cores report.
    for (const char* key : {"Te04", "Te05", "Tg05", "Tg0T", "TCMb", "TCMz"}) {
        const auto value = readKey(registry, connection, key);
        ASSERT_TRUE(value) << key;
        EXPECT_EQ(value->type, "flt ");
        EXPECT_GE(value->asFloat(), 15.0F);
        EXPECT_LE(value->asFloat(), 130.0F);
        EXPECT_GE(std::fabs(value->asFloat() - 40.0F), 0.0005F);
    }
    // The host's counters stand still: the machine rests, and the sensors of
    // its sleeping performance cores read the placeholder, as on real machines.
    for (const char* key : {"Tp01", "Tp0L"}) {
        const auto value = readKey(registry, connection, key);
        ASSERT_TRUE(value) << key;
        EXPECT_EQ(value->type, "flt ");
        EXPECT_EQ(value->asFloat(), 40.0F) << key;
    }
    // Neighbouring sensors must stay distinguishable, so two cores may not report practically the
    // same temperature.
    EXPECT_GT(
        std::fabs(readKey(registry, connection, "Te05")->asFloat() - readKey(registry, connection, "Te04")->asFloat()),
        0.1F);
    EXPECT_FALSE(readKey(registry, connection, "Tp0P"));  // six performance cores only
    EXPECT_FALSE(readKey(registry, connection, "Te06"));  // two efficiency cores only
    EXPECT_FALSE(readKey(registry, connection, "PPBR"));  // no battery

    // Two keys that exist but hold no usable temperature: one sits on the 40 degree placeholder,
    // the other below the 15 degree floor used above. A reader has to filter them by value.
    EXPECT_EQ(readKey(registry, connection, "Tp1g")->asFloat(), 40.0F);
    EXPECT_LT(readKey(registry, connection, "Tp1h")->asFloat(), 15.0F);
    // The type is one a reader does not know, while the bytes still form a plausible float. Only
    // the type tells the reader to skip it.
    const auto unknownType = readKey(registry, connection, "TH0x");
    EXPECT_EQ(unknownType->type, "fp4c");
    EXPECT_EQ(unknownType->asFloat(), 250.0F);
    const auto sp78 = readKey(registry, connection, "PHPS");
    EXPECT_EQ(sp78->type, "sp78");
    // Fixed point with eight fraction bits, high byte first: 0x2A is 42 and 0x80 is 128/256, which
    // makes 42.5.
    EXPECT_EQ(sp78->bytes, (std::vector<std::uint8_t>{0x2A, 0x80}));
    EXPECT_TRUE(std::isinf(readKey(registry, connection, "PMVR")->asFloat()));

    // Taken before the load is set, as the baseline for the comparison below.
    const float idleGpu = readKey(registry, connection, "PG0R")->asFloat();
    machine.platform.soc().setGpuBusyFraction(1.0);
    machine.platform.soc().setNeuralEngineBusyFraction(1.0);
    // The new load shows in the readings only as machine time passes, so the clock must move
    // before they are read again.
    machine.clock.advance(1s);
    EXPECT_GT(readKey(registry, connection, "PG0R")->asFloat(), 0.1F + idleGpu);
    EXPECT_GT(readKey(registry, connection, "PSTR")->asFloat(), readKey(registry, connection, "PG0R")->asFloat());
    // Without a battery the two readings agree exactly. On battery PDTR drops to 0, as the battery
    // test shows.
    EXPECT_EQ(readKey(registry, connection, "PDTR")->asFloat(), readKey(registry, connection, "PSTR")->asFloat());
}

// Refusals come at two levels. An unknown key or a wrong data size is reported in the record's
// result byte, while a bad selector, record size, command or connection fails the call itself
// through its return code.
TEST(VirtualSmc, RefusesMalformedCallsAndUnknownKeys)
{
    Machine machine;
    auto& registry = *machine.registry;
    const auto unknown = call(registry, machine.connection, platform::kSmcCommandReadKeyInfo, "ZZZZ");
    EXPECT_EQ(unknown.result(), platform::kSmcResultKeyNotFound);
    EXPECT_EQ(unknown.u32(platform::smc_record::dataSize), 0u);
    EXPECT_EQ(call(registry, machine.connection, platform::kSmcCommandReadKeyInfo, "TC").result(),
              platform::kSmcResultKeyNotFound);  // fewer than four bytes: code 0
    // The key holds a four-byte float, so a request for two bytes is turned down rather than cut
    // short.
    EXPECT_NE(call(registry, machine.connection, platform::kSmcCommandReadBytes, "TCMb", 2).result(), 0);  // wrong size

    // Built by hand so that one argument at a time can be wrong while the others stay valid.
    std::uint8_t record[80] = {};
    record[platform::smc_record::command] = platform::kSmcCommandReadKeyInfo;
    std::uint8_t out[80];
    std::size_t outSize = 80;
    EXPECT_EQ(registry.callStructMethod(machine.connection, 3, record, 80, out, &outSize),
              platform::kIoReturnBadArgument);
    EXPECT_EQ(registry.callStructMethod(machine.connection, 2, record, 79, out, &outSize),
              platform::kIoReturnBadArgument);
    // Also restores the variable's role as input: it is both capacity and result, so it is set
    // anew before each change of case.
    outSize = 79;
    EXPECT_EQ(registry.callStructMethod(machine.connection, 2, record, 80, out, &outSize),
              platform::kIoReturnBadArgument);
    outSize = 80;
    record[platform::smc_record::command] = 6;  // writing keys is not offered
    EXPECT_EQ(registry.callStructMethod(machine.connection, 2, record, 80, out, &outSize),
              platform::kIoReturnBadArgument);
    // The record still carries the refused command 6, yet the answer is about the connection: the
    // handle is checked before the contents.
    EXPECT_EQ(registry.callStructMethod(0xDEAD, 2, record, 80, out, &outSize), platform::kIoReturnNotOpen);

    platform::IoConnect other = 0;
    const auto gpu = registry.matchingService("IOAccelerator");
    EXPECT_EQ(registry.open(gpu, 0, &other), platform::kIoReturnUnsupported);
    const auto smc = registry.matchingService("AppleSMC");
    // Only the SMC's own client type opens a connection; the right service with type 1 is refused
    // as well.
    EXPECT_EQ(registry.open(smc, 1, &other), platform::kIoReturnUnsupported);
    // A failed open does not consume the service reference, so both are still released by the
    // caller.
    registry.release(gpu);
    registry.release(smc);
    EXPECT_EQ(registry.close(machine.connection), platform::kIoReturnSuccess);
    // Closing ends the handle at once, and a second close reports this instead of succeeding
    // again.
    EXPECT_EQ(registry.close(machine.connection), platform::kIoReturnNotOpen);
    // Zero live objects means that each match above, including the one made in Machine, was paired
    // with a release.
    EXPECT_EQ(machine.platform.virtualIoRegistry().liveObjects(), 0u);
    EXPECT_EQ(machine.platform.virtualIoRegistry().openConnections(), 0u);
}

TEST(VirtualIoRegistry, GpuAndNeuralEngineServices)
{
    Machine machine;
    auto& registry = *machine.registry;
    auto& soc = machine.platform.soc();
    const auto gpu = registry.matchingService("IOAccelerator");
    // The GPU answers to more than one class name. Each match hands out its own reference, hence
    // the two releases further down.
    const auto agx = registry.matchingService("AGXAccelerator");
    ASSERT_NE(gpu, 0u);
    ASSERT_NE(agx, 0u);
    EXPECT_EQ(base::plist::stringValue(registry.property(gpu, "model").get()), "Apple Virtual SoC");
    EXPECT_EQ(base::plist::integerValue(registry.property(gpu, "gpu-core-count").get()), 16);
    // Held in a variable because member() returns a node inside this tree, which must stay alive
    // while that node is read.
    const auto configuration = registry.property(agx, "GPUConfigurationVariable");
    EXPECT_EQ(base::plist::integerValue(base::plist::member(configuration.get(), "num_gps")), 4);
    EXPECT_EQ(registry.name(gpu), "AGXAcceleratorVirtual");
    EXPECT_FALSE(registry.property(gpu, "no such property"));

    soc.setGpuBusyFraction(0.5);
    // Fetched after the load was set, since a property is a snapshot. The busy fraction of 0.5
    // becomes 50 percent.
    const auto statistics = registry.property(gpu, "PerformanceStatistics");
    EXPECT_EQ(base::plist::integerValue(base::plist::member(statistics.get(), "Device Utilization %")), 50);
    EXPECT_EQ(base::plist::integerValue(base::plist::member(statistics.get(), "Renderer Utilization %")), 50);
    EXPECT_EQ(base::plist::integerValue(base::plist::member(statistics.get(), "Tiler Utilization %")), 6);
    registry.release(gpu);
    registry.release(agx);

    const auto units = registry.matchingServices("H11ANEIn");
    ASSERT_EQ(units.size(), 2u);
    std::int64_t cores = 0;
    // A missing power state becomes -1, so it can pass neither the check for 0 at rest nor the
    // check for a positive state under load.
    const auto powered = [&](platform::IoObject unit) {
        const auto power = registry.property(unit, "IOPowerManagement");
        return base::plist::integerValue(base::plist::member(power.get(), "DevicePowerState")).value_or(-1);
    };
    for (std::size_t i = 0; i < units.size(); ++i) {
        const auto properties = registry.property(units[i], "DeviceProperties");
        cores += base::plist::integerValue(base::plist::member(properties.get(), "ANEDevicePropertyNumANECores"))
                     .value_or(0);
        // The subtype must equal the position in the match list, 0 then 1, so the order of the
        // matches is part of what is tested.
        EXPECT_EQ(
            base::plist::integerValue(base::plist::member(properties.get(), "ANEDevicePropertyANEHWBoardSubType")),
            static_cast<std::int64_t>(i));
        EXPECT_EQ(powered(units[i]), 0);
    }
    // The cores are spread over two units; a reader gets the full 16 only by adding them up.
    EXPECT_EQ(cores, 16);
    // The power state follows the busy fraction directly: no clock step is needed, unlike for the
    // power readings of the SMC.
    soc.setNeuralEngineBusyFraction(0.2);
    for (const auto unit : units) {
        EXPECT_GT(powered(unit), 0);
        registry.release(unit);
    }
    EXPECT_EQ(registry.matchingService("AppleSmartBattery"), 0u);
    EXPECT_EQ(machine.platform.virtualIoRegistry().liveObjects(), 0u);
}

TEST(VirtualIoRegistry, BatteryServiceWhenTheHostHasABattery)
{
    TemporaryDirectory root;
    const auto battery = root.path() / "sys/class/power_supply/BAT0";
    std::filesystem::create_directories(battery);
    // The kernel's units in sysfs are microamperes and microvolts, while the registry reports
    // milliamperes and millivolts.
    const std::vector<std::pair<std::string, std::string>> files = {{"type", "Battery"},
                                                                    {"status", "Discharging"},
                                                                    {"capacity", "64"},
                                                                    {"current_now", "1500000"},
                                                                    {"voltage_now", "12000000"}};
    for (const auto& [name, text] : files) {
        // The temporary stream closes at the end of the statement, so the file is complete before
        // the machine reads it.
        std::ofstream(battery / name) << text << "\n";
    }
    // Built only after the files exist, so the battery is present from the platform's start.
    Machine machine(root.path());
    auto& registry = *machine.registry;
    const auto service = registry.matchingService("AppleSmartBattery");
    ASSERT_NE(service, 0u);
    // 1500000 microamperes are 1500 mA, and the sign is negative because the status is
    // "Discharging". The voltage below goes from 12000000 to 12000 in the same way.
    EXPECT_EQ(base::plist::integerValue(registry.property(service, "InstantAmperage").get()), -1500);
    EXPECT_EQ(base::plist::integerValue(registry.property(service, "Voltage").get()), 12000);
    registry.release(service);
    EXPECT_TRUE(readKey(registry, machine.connection, "PPBR"));
    EXPECT_EQ(readKey(registry, machine.connection, "PDTR")->asFloat(), 0.0F);  // on battery
    EXPECT_GT(readKey(registry, machine.connection, "PPBR")->asFloat(), 0.0F);
    EXPECT_EQ(machine.platform.services().powerSources->sourceDescriptions().size(), 1u);
}

TEST(LinuxPlatform, PublishesItsStateOnTheBoard)
{
    TemporaryDirectory folder;
    // Must outlive the platform, which keeps its address, so it is declared first.
    FakeMachineClock clock;
    const auto board = folder.path() / "board";
    platform::LinuxPlatform machine(builtIn(), {.root = kHost, .boardPath = board, .clock = &clock});
    EXPECT_EQ(machine.boardPath(), board);
    machine.soc().setGpuBusyFraction(1.0);
    clock.advance(1s);
    // Taken at the same clock time as the board read below, so time and power in the two must
    // agree.
    const auto state = machine.soc().state();
    // Reading takes the expected owner's user id and the current time as well as the path, so the
    // test passes its own id and the fake clock, not the real one.
    const auto record = platform::ActivityBoard::read(board, static_cast<std::uint32_t>(::getuid()), clock.now());
    ASSERT_TRUE(record);
    EXPECT_EQ(record->timestamp, state.time);
    EXPECT_EQ(record->gpuBusy, 1.0);
    EXPECT_DOUBLE_EQ(record->gpuPowerW, state.gpuPowerW);
    // One cluster for each kind of core, with 2 + 6 = 8 cores between them.
    EXPECT_EQ(record->clusters.size(), 2u);
    EXPECT_EQ(record->cores.size(), 8u);
}
