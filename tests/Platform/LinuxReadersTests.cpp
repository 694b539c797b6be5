// The Linux readers against fixture trees: /proc/stat, /proc/meminfo,
// /proc/loadavg, memory pressure, power supplies, os-release and host names;
// whether the sampler counts this process's engine work, on this process.

#include <unistd.h>

#include <fstream>
#include <map>

#include <gtest/gtest.h>

#include "Base/ProcessExecutable.h"
#include "linux/LinuxCpuFrequency.h"
#include "linux/LinuxHostStatistics.h"
#include "linux/LinuxPowerSources.h"
#include "linux/LinuxProcessInfo.h"
#include "linux/LinuxSysctl.h"
#include "TemporaryDirectory.h"

namespace {

// The readers take a root directory in place of "/", so this captured tree stands for a whole
// machine. The exact numbers expected below come from its files.
const std::filesystem::path kHost = std::filesystem::path(KELVANE_TEST_FIXTURES_DIR) / "linux/host";

// Creates the missing parent folders first, since opening a file for writing does not. The stream
// is a temporary that closes at the end of its statement, so the text is on disk before a reader
// opens the file.
void writeFile(const std::filesystem::path& path, const std::string& text)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

}  // namespace

TEST(ProcStat, MapsColumnsKeepsNumbersAndSkipsWhatIsNotAProcessor)
{
    // Of the five processor lines only cpu0 and cpu2 survive. The total line "cpu" has no number
    // and must not be taken for a processor, and a bad line is dropped whole instead of being
    // filled with zeros.
    const auto ticks = platform::parseProcStat(
        "cpu  1 2 3 4 5 6 7 8 9 10\n"
        "cpu0 10 20 30 40 50 60 70 80 0 0\n"
        "cpu2 4294967301 1 2 3\n"  // past 32 bits: wraps; old kernels give four columns
        "cpu3 1 2 x 4\n"           // malformed
        "cpu4 1 2 3\n"             // too few columns
        "intr 1 2 3\nctxt 5\n");
    ASSERT_EQ(ticks.size(), 2u);
    EXPECT_EQ(ticks[0].cpu, 0);
    EXPECT_EQ(ticks[0].ticks.user, 10u);
    EXPECT_EQ(ticks[0].ticks.nice, 20u);
    // 160 in all. The eighth column, 80, goes into none of the four counters.
    EXPECT_EQ(ticks[0].ticks.system, 30u + 60u + 70u);  // system + irq + softirq
    EXPECT_EQ(ticks[0].ticks.idle, 40u + 50u);          // idle + iowait
    // The number comes from the label and not from the position: cpu2 is the second entry, because
    // cpu1 is absent.
    EXPECT_EQ(ticks[1].cpu, 2);
    // 4294967301 is 2^32 + 5, so the 32-bit counter keeps 5.
    EXPECT_EQ(ticks[1].ticks.user, 5u);
    // With only four columns there is no iowait to add, so idle stays at 3.
    EXPECT_EQ(ticks[1].ticks.idle, 3u);
}

TEST(LinuxHostStatistics, ReadsARealProcStatAndLoadAverages)
{
    platform::LinuxHostStatistics host(kHost);
    const auto ticks = host.numberedProcessorTicks();
    ASSERT_TRUE(ticks);
    ASSERT_EQ(ticks->size(), 8u);  // the captured machine had eight processors
    EXPECT_EQ((*ticks)[7].cpu, 7);
    EXPECT_EQ((*ticks)[0].ticks.user, 18848u);
    EXPECT_EQ((*ticks)[0].ticks.system, 7153u + 735u);
    EXPECT_EQ(host.processorLoadInfo()->size(), 8u);

    double averages[3] = {};
    // The result is the number of averages written, or -1 when they cannot be read, as with
    // getloadavg.
    EXPECT_EQ(host.loadAverages(averages, 3), 3);
    EXPECT_DOUBLE_EQ(averages[0], 0.52);
    EXPECT_DOUBLE_EQ(averages[2], 0.59);

    // A root without files must give empty results, not zeros that would pass for an idle machine.
    platform::LinuxHostStatistics nowhere("/nonexistent-root");
    EXPECT_FALSE(nowhere.processorLoadInfo());
    EXPECT_FALSE(nowhere.vmStatistics64());
    EXPECT_EQ(nowhere.loadAverages(averages, 3), -1);
}

TEST(LinuxHostStatistics, MeminfoMapsToPagesThatAddUpToTheMemory)
{
    platform::LinuxHostStatistics host(kHost);
    const auto vm = host.vmStatistics64();
    const auto page = host.pageSize();
    ASSERT_TRUE(vm && page);
    // The page size is taken from the reader, so the expectations hold on machines with other page
    // sizes. With 4 kB pages, 2048000 kB free is 512000 pages.
    const std::uint64_t pageKb = *page / 1024;
    EXPECT_EQ(vm->freeCount, 2048000 / pageKb);
    EXPECT_EQ(vm->speculativeCount, (8192000 - 2048000) / pageKb);        // available beyond free
    EXPECT_EQ(vm->wireCount, (500000 + 20000 + 40000 + 40000) / pageKb);  // kernel, page tables, unevictable
    EXPECT_EQ(vm->compressorPageCount, 400000 / pageKb);                  // zswap
    EXPECT_EQ(vm->activeCount, 3000000 / pageKb);                         // anonymous active
    // Inactive is what remains of the used memory once the other kinds are taken out. Used is
    // 16384000 - 8192000 = 8192000 kB; less 600000 wired, 400000 compressed and 3000000 active,
    // that leaves 4192000 kB.
    EXPECT_EQ(vm->inactiveCount, (8192000 - 600000 - 400000 - 3000000) / pageKb);
    const auto pages = vm->freeCount + vm->speculativeCount + vm->wireCount + vm->compressorPageCount +
                       vm->activeCount + vm->inactiveCount;
    // The six counts must neither overlap nor leave a gap, so that their sum is MemTotal again.
    EXPECT_EQ(pages * pageKb, 16384000u);

    // Without MemAvailable the cache counts as available; used never goes negative.
    TemporaryDirectory root;
    // Free, buffers and cache make 400000 kB available, which leaves 600000 kB used. SUnreclaim is
    // set far above MemTotal on purpose: taken as it stands, it would push the remainder below
    // zero.
    writeFile(root.path() / "proc/meminfo",
              "MemTotal: 1000000 kB\nMemFree: 100000 kB\nBuffers: 100000 kB\nCached: 200000 kB\n"
              "SUnreclaim: 9000000 kB\n");
    const auto old = platform::LinuxHostStatistics(root.path()).vmStatistics64();
    ASSERT_TRUE(old);
    EXPECT_EQ((old->freeCount + old->speculativeCount) * pageKb, 400000u);
    // The four used kinds together stay at 600000 kB, so the oversized kernel figure has to be cut
    // to what is really in use.
    EXPECT_EQ((old->wireCount + old->activeCount + old->inactiveCount + old->compressorPageCount) * pageKb, 600000u);
}

TEST(LinuxPowerSources, BatteryAcAndNone)
{
    // In rows without a battery, state is null and the figures are empty. An empty figure in a
    // battery row means that the reader must report it as absent, not as 0.
    struct Case {
        const char* name;
        std::map<std::string, std::string> files;  // below sys/class/power_supply
        bool hasBattery;
        const char* state;
        std::optional<std::int64_t> percent;
        std::optional<std::int64_t> amperage;
        std::optional<std::int64_t> voltage;
    };
    // The kernel gives microamperes and microvolts, the reader milliamperes and millivolts:
    // 2000000 becomes 2000. Without a capacity file the percentage comes from energy, 30000000 /
    // 60000000 = 50, or from charge, 1000 / 4000 = 25. Without a current it comes from power over
    // voltage, 18 W / 12 V = 1.5 A, negative because the battery is discharging. A battery with
    // scope Device belongs to a peripheral, and one with present 0 is an empty slot; neither
    // counts.
    const std::vector<Case> cases = {
        {"no supplies at all", {}, false, nullptr, {}, {}, {}},
        {"desktop with a mouse battery",
         {{"AC/type", "Mains"},
          {"AC/online", "1"},
          {"hidpp_battery_0/type", "Battery"},
          {"hidpp_battery_0/scope", "Device"},
          {"hidpp_battery_0/capacity", "40"}},
         false,
         nullptr,
         {},
         {},
         {}},
        {"empty battery slot", {{"BAT0/type", "Battery"}, {"BAT0/present", "0"}}, false, nullptr, {}, {}, {}},
        {"laptop charging on AC",
         {{"AC/type", "Mains"},
          {"AC/online", "1"},
          {"BAT0/type", "Battery"},
          {"BAT0/status", "Charging"},
          {"BAT0/capacity", "80"},
          {"BAT0/current_now", "2000000"},
          {"BAT0/voltage_now", "12600000"}},
         true,
         "AC Power",
         80,
         2000,
         12600},
        {"laptop on battery, energy figures, negative current",
         {{"AC/type", "Mains"},
          {"AC/online", "0"},
          {"BAT1/type", "Battery"},
          {"BAT1/status", "Discharging"},
          {"BAT1/energy_now", "30000000"},
          {"BAT1/energy_full", "60000000"},
          {"BAT1/current_now", "-1500000"},
          {"BAT1/voltage_now", "12000000"}},
         true,
         "Battery Power",
         50,
         -1500,
         12000},
        {"on battery, power but no current",
         {{"BAT0/type", "Battery"},
          {"BAT0/status", "Discharging"},
          {"BAT0/charge_now", "1000"},
          {"BAT0/charge_full", "4000"},
          {"BAT0/power_now", "18000000"},
          {"BAT0/voltage_now", "12000000"}},
         true,
         "Battery Power",
         25,
         -1500,
         12000},
        {"full battery without an AC node",
         {{"BAT0/type", "Battery"}, {"BAT0/status", "Full"}, {"BAT0/capacity", "100"}},
         true,
         "AC Power",
         100,
         {},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryDirectory root;
        // Only the parent is made here, so the row without files runs with no power_supply folder
        // at all.
        std::filesystem::create_directories(root.path() / "sys/class");
        for (const auto& [file, text] : c.files) {
            // Files in sysfs end in a newline, so the reader has to cope with one after each
            // value.
            writeFile(root.path() / "sys/class/power_supply" / file, text + "\n");
        }
        platform::LinuxPowerSources sources(root.path());
        const auto descriptions = sources.sourceDescriptions();
        const auto battery = sources.battery();
        ASSERT_EQ(battery.has_value(), c.hasBattery);
        // The two views must agree: one description when there is a battery, none otherwise. The
        // assertion is fatal because the first description is used below.
        ASSERT_EQ(descriptions.size(), c.hasBattery ? 1u : 0u);
        // Must come before the comparisons: these rows have neither a battery to dereference nor a
        // state string to compare with.
        if (!c.hasBattery) {
            continue;
        }
        plist_t dict = descriptions[0].get();
        EXPECT_EQ(base::plist::stringValue(base::plist::member(dict, "Power Source State")), c.state);
        EXPECT_EQ(base::plist::integerValue(base::plist::member(dict, "Current Capacity")), c.percent);
        // Current Capacity is a percentage only because Max Capacity is fixed at 100, whatever
        // unit the figures came in.
        if (c.percent) {
            EXPECT_EQ(base::plist::integerValue(base::plist::member(dict, "Max Capacity")), 100);
        }
        EXPECT_EQ(battery->amperageMilliamps, c.amperage);
        EXPECT_EQ(battery->voltageMillivolts, c.voltage);
    }
}

TEST(LinuxProcessInfo, VersionStringHostNameAndMemory)
{
    platform::LinuxProcessInfo info(kHost);
    EXPECT_EQ(info.operatingSystemVersionString(), "Version 12 (Build 6.1.0-28-amd64)");
    EXPECT_EQ(info.localizedHostName(), "Ada\"s \\ Workstation");
    EXPECT_EQ(info.physicalMemory(), 16384000ULL * 1024);
    EXPECT_GE(info.activeProcessorCount(), 1);
    // No thermal source was passed to this reader, so it answers nominal; the readers below get a
    // function as their second argument and must pass its answer on.
    EXPECT_EQ(info.thermalState(), platform::ThermalState::nominal);

    struct Case {
        const char* osRelease;
        const char* expected;
    };
    // Each row lacks what the one before relied on or adds something better. VERSION is preferred
    // to NAME, VERSION_ID serves when it stands alone, NAME is used when neither exists, and
    // "Linux" when there is no file. PRETTY_NAME and VERSION_CODENAME are passed over in the first
    // row. Single and double quotes are both removed, and the build is the kernel release without
    // its newline.
    const std::vector<Case> cases = {
        {"PRETTY_NAME=\"Debian GNU/Linux trixie/sid\"\nNAME=\"Debian GNU/Linux\"\nVERSION_CODENAME=trixie\n",
         "Version Debian GNU/Linux (Build 6.6.9)"},
        {"NAME=Fedora\nVERSION=\"39 (Workstation Edition)\"\n", "Version 39 (Workstation Edition) (Build 6.6.9)"},
        {"VERSION_ID='24.04'\n", "Version 24.04 (Build 6.6.9)"},
        {nullptr, "Version Linux (Build 6.6.9)"},
    };
    for (const auto& c : cases) {
        TemporaryDirectory root;
        writeFile(root.path() / "proc/sys/kernel/osrelease", "6.6.9\n");
        writeFile(root.path() / "proc/sys/kernel/hostname", "plain-host\n");
        if (c.osRelease != nullptr) {
            writeFile(root.path() / "etc/os-release", c.osRelease);
        }
        platform::LinuxProcessInfo other(root.path(), [] { return platform::ThermalState::serious; });
        EXPECT_EQ(other.operatingSystemVersionString(), c.expected);
        EXPECT_EQ(other.localizedHostName(), "plain-host");
        EXPECT_EQ(other.thermalState(), platform::ThermalState::serious);
    }
}

// The powermetrics tool counts the engine threads of processes that run the
// installed executable, named exactly as the kernel names it: so does the
// process's own answer.
TEST(LinuxProcessInfo, TheSamplerCountsTheEngineWorkOfTheInstalledExecutableAlone)
{
    // The path of the running test program, taken by process id; the rows below are built from it.
    const std::optional<std::string> own = base::executableOf(::getpid());
    ASSERT_TRUE(own);
    TemporaryDirectory folder;
    const auto link = folder.path() / "Kelvane";
    // The link leads to this very program but has another path. Since the kernel reports the
    // resolved file, a counted path that is a link must not match.
    std::filesystem::create_symlink(*own, link);
    struct Case {
        const char* what;
        std::filesystem::path counted;
        bool counts;
    };
    const Case cases[] = {
        {"this program is the counted one", *own, true},
        {"another program is", *own + "-other", false},
        {"a link to this program is: the kernel names the file itself", link, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(platform::LinuxProcessInfo("/", {}, c.counted).samplerCountsEngineWork(), c.counts) << c.what;
    }
    EXPECT_TRUE(platform::LinuxProcessInfo::installedApplicationExecutable().string().ends_with(
        "/Kelvane.app/Contents/MacOS/Kelvane"));
    EXPECT_FALSE(platform::LinuxProcessInfo().samplerCountsEngineWork()) << "a test program is not installed";
}

TEST(LinuxSysctl, FixedValuesSwapAndPressure)
{
    platform::LinuxSysctl sysctl(kHost);
    // These two values are set by hand, and a name that was never set reads as empty. Swap and
    // memory pressure are read from files below the root instead.
    sysctl.setString("machdep.cpu.brand_string", "Apple Virtual SoC");
    sysctl.setInt32("hw.optional.arm64", 1);
    EXPECT_EQ(platform::sysctlString(sysctl, "machdep.cpu.brand_string"), "Apple Virtual SoC");
    EXPECT_EQ(platform::sysctlInt32(sysctl, "hw.optional.arm64"), 1);
    EXPECT_FALSE(platform::sysctlString(sysctl, "hw.nonexistent"));

    const auto swap = platform::sysctlSwapUsage(sysctl);
    ASSERT_TRUE(swap);
    EXPECT_EQ(swap->total, 4194304ULL * 1024);
    EXPECT_EQ(swap->available, 3145728ULL * 1024);
    // Used is derived, total less free: 4194304 - 3145728 = 1048576 kB, multiplied by 1024 to give
    // bytes.
    EXPECT_EQ(swap->used, (4194304ULL - 3145728ULL) * 1024);
    EXPECT_EQ(platform::sysctlInt32(sysctl, "kern.memorystatus_vm_pressure_level"), 2);  // some avg10 12.5

    // Together with the 12.5 above, these rows bracket the steps: 9.99 is still level 1 and 12.5
    // is level 2. The last row, with full at 10.00, gives level 4. Without a pressure file, as on
    // kernels that lack the feature, the level is the normal 1.
    const std::vector<std::pair<const char*, std::int32_t>> levels = {
        {nullptr, 1},
        {"some avg10=9.99 avg60=0 avg300=0 total=1\nfull avg10=0.00 avg60=0 avg300=0 total=0\n", 1},
        {"some avg10=40.00 avg60=0 avg300=0 total=1\nfull avg10=10.00 avg60=0 avg300=0 total=1\n", 4},
    };
    for (const auto& [text, level] : levels) {
        TemporaryDirectory root;
        if (text != nullptr) {
            writeFile(root.path() / "proc/pressure/memory", text);
        }
        platform::LinuxSysctl other(root.path());
        EXPECT_EQ(platform::sysctlInt32(other, "kern.memorystatus_vm_pressure_level"), level);
        EXPECT_FALSE(platform::sysctlSwapUsage(other));  // no meminfo
    }
}

TEST(LinuxCpuFrequency, ReadsKilohertzAsMegahertz)
{
    platform::LinuxCpuFrequency frequency(kHost);
    EXPECT_TRUE(frequency.available());
    // An absent reading becomes 0 and fails the comparison, where dereferencing an empty optional
    // would be undefined. The kernel's figures are in kilohertz, so 1800.5 MHz stands for 1800500.
    EXPECT_DOUBLE_EQ(frequency.currentMHz(0).value_or(0), 2400.0);
    EXPECT_DOUBLE_EQ(frequency.currentMHz(1).value_or(0), 1800.5);
    // Processor 5 appears in this tree's /proc/stat but has no frequency to read, so the answer is
    // empty.
    EXPECT_FALSE(frequency.currentMHz(5));
    EXPECT_FALSE(platform::LinuxCpuFrequency("/nonexistent-root").available());
}
