// The virtual SoC's descriptor: the shipped file, its built-in copy, and the
// strict decoder.

#include <cmath>
#include <functional>

#include <gtest/gtest.h>

#include "Platform/Bundle.h"
#include "Base/Plist.h"
#include "Platform/VirtualSocDescriptor.h"
#include "UserLocale.h"

namespace {

// Points into the source tree, so the tests see the file as it is edited and not only the copy in
// the bundle.
const std::filesystem::path kSourceDescriptor =
    std::filesystem::path(KELVANE_TEST_SOURCE_DIR) / "Kelvane/Resources/virtual_soc.plist";

// Returns a freshly parsed tree on each call, so a caller may change it freely without affecting
// the next case. The file is first run through the real decoder: if the unchanged file did not
// decode, a rejection later on would prove nothing about the change.
base::plist::Node sourceTree()
{
    const auto result = platform::VirtualSocDescriptor::load(kSourceDescriptor);
    EXPECT_TRUE(result.descriptor) << result.error;
    std::FILE* file = std::fopen(kSourceDescriptor.c_str(), "rb");
    std::string bytes;
    char buffer[4096];
    // fread may return less than a full buffer, so exactly n bytes are appended; a count of 0 ends
    // the loop.
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) {
        bytes.append(buffer, n);
    }
    std::fclose(file);
    return base::plist::parse(bytes);
}

// Walks down nested dictionaries by key and returns a node that still belongs to root. The caller
// must not free it, and it is valid only as long as the tree.
plist_t at(plist_t root, std::initializer_list<const char*> path)
{
    plist_t node = root;
    for (const char* key : path) {
        node = base::plist::member(node, key);
    }
    return node;
}

}  // namespace

// The three copies are loaded separately, so a failure names the one that is broken. The detailed
// values are then checked on the built-in copy.
TEST(VirtualSocDescriptor, ShippedFileBundledCopyAndBuiltInCopyAllDecode)
{
    const auto source = platform::VirtualSocDescriptor::load(kSourceDescriptor);
    ASSERT_TRUE(source.descriptor) << source.error;
    const auto bundled = platform::VirtualSocDescriptor::fromBundle(platform::Bundle(KELVANE_TEST_BUNDLE_DIR));
    ASSERT_TRUE(bundled.descriptor) << bundled.error;
    const auto builtIn = platform::VirtualSocDescriptor::builtIn();
    ASSERT_TRUE(builtIn.descriptor) << builtIn.error;

    // What the sensor profiles and the Mac catalogue were written against.
    const auto& d = *builtIn.descriptor;
    EXPECT_EQ(d.identity.brandString, "Apple Virtual SoC");
    EXPECT_EQ(d.identity.model, "VirtualMac1,1");
    EXPECT_EQ(d.identity.arm64, 1);
    // The key lists name more sensors than the virtual machine has cores on a small host. They are
    // upper limits, four and twelve here, of which a host with fewer cores shows only the first
    // ones.
    EXPECT_EQ(d.smc.efficiencyCoreKeys, (std::vector<std::string>{"Te04", "Te05", "Te06", "Te07"}));
    EXPECT_EQ(d.smc.performanceCoreKeys, (std::vector<std::string>{"Tp01", "Tp05", "Tp09", "Tp0D", "Tp0H", "Tp0L",
                                                                   "Tp0P", "Tp0T", "Tp0X", "Tp0b", "Tp0f", "Tp0j"}));
    EXPECT_EQ(d.smc.gpuKeys, (std::vector<std::string>{"Tg05", "Tg0D", "Tg0L", "Tg0T"}));
    EXPECT_EQ(d.smc.packageAverageKey, "TCMb");
    EXPECT_EQ(d.smc.packageMaximumKey, "TCMz");
    int neuralEngineCores = 0;
    for (const auto& unit : d.neuralEngine.units) {
        neuralEngineCores += unit.cores;
    }
    EXPECT_EQ(neuralEngineCores, 16);
    // A spot check that the bundled copy carries the same per-die limits as the built-in one.
    EXPECT_EQ(bundled.descriptor->gpu.limits.moderateC, d.gpu.limits.moderateC);
}

// The numbers of the descriptor are machine numbers: a decimal comma in the
// user's locale, or a Turkish case mapping, changes nothing.
TEST(VirtualSocDescriptor, DecodesTheSameUnderEveryUserLocale)
{
    // Loaded before any locale is switched, to serve as the yardstick for the rows below.
    const auto reference = platform::VirtualSocDescriptor::load(kSourceDescriptor);
    ASSERT_TRUE(reference.descriptor) << reference.error;
    // The value needs a fraction for this test to mean something: a parser expecting a decimal
    // comma could stop at the point and read 0.25 as 0, while whole numbers would pass unnoticed.
    ASSERT_EQ(reference.descriptor->cpu.efficiencyShare, 0.25);
    for (const UserLocaleCase& row : userLocales()) {
        SCOPED_TRACE(row.what);
        // In force until the end of this pass. It must stand before the inner loop, whose list
        // decodes all three copies as it is built.
        const UserLocale locale(row);
        for (const auto& [what, result] : {
                 std::pair{"the shipped file", platform::VirtualSocDescriptor::load(kSourceDescriptor)},
                 std::pair{"the bundled copy",
                           platform::VirtualSocDescriptor::fromBundle(platform::Bundle(KELVANE_TEST_BUNDLE_DIR))},
                 std::pair{"the built-in copy", platform::VirtualSocDescriptor::builtIn()},
             }) {
            ASSERT_TRUE(result.descriptor) << what << ": " << result.error;
            // Compares whole descriptors, so a single number or name read differently is enough to
            // fail.
            EXPECT_TRUE(*result.descriptor == *reference.descriptor) << what;
        }
    }
}

TEST(VirtualSocDescriptor, RejectsEveryDeparture)
{
    // One departure from a valid file: what to change, and a piece of the message that must
    // result. The message is matched as a substring, so an entry may give only the path.
    struct Case {
        const char* name;
        // Nodes passed to the plist setters become the tree's property, so the changes free
        // nothing themselves.
        std::function<void(plist_t)> change;
        const char* error;
    };
    const std::vector<Case> cases = {
        {"missing key",
         [](plist_t r) {
             plist_dict_remove_item(at(r, {"gpu", "limits"}), "heavyC");
         },
         "gpu.limits.heavyC: missing"},
        {"a die without limits", [](plist_t r) { plist_dict_remove_item(at(r, {"cpu"}), "limits"); },
         "cpu.limits: missing"},
        {"unknown key", [](plist_t r) { plist_dict_set_item(at(r, {"gpu"}), "colour", plist_new_string("red")); },
         "gpu.colour: unknown key"},
        {"unknown top-level key", [](plist_t r) { plist_dict_set_item(r, "extra", plist_new_bool(1)); },
         "extra: unknown key"},
        {"text for a number",
         [](plist_t r) { plist_dict_set_item(at(r, {"thermal"}), "ambientC", plist_new_string("30")); },
         "thermal.ambientC: not a number"},
        {"real for a count", [](plist_t r) { plist_dict_set_item(at(r, {"gpu"}), "coreCount", plist_new_real(16)); },
         "gpu.coreCount: not an integer"},
        {"out of range", [](plist_t r) { plist_dict_set_item(at(r, {"thermal"}), "ambientC", plist_new_real(60)); },
         "thermal.ambientC: out of range"},
        {"not finite",
         [](plist_t r) {
             // NaN is neither below nor above a bound, so a check that only looks for values
             // outside the range would let it through.
             plist_dict_set_item(at(r, {"cpu", "performance"}), "activeCoreW", plist_new_real(NAN));
         },
         "cpu.performance.activeCoreW: out of range"},
        {"a ladder of one step",
         [](plist_t r) {
             plist_dict_set_item(at(r, {"cpu", "performance"}), "ladderSteps", plist_new_uint(1));
         },
         "cpu.performance.ladderSteps: out of range"},
        {"a sleep load past half the time",
         [](plist_t r) { plist_dict_set_item(at(r, {"cpu"}), "sleepLoad", plist_new_real(0.6)); },
         "cpu.sleepLoad: out of range"},
        {"idle not below max",
         [](plist_t r) {
             // The value is acceptable as a number and fails only against its neighbour, since
             // idle must stay below maxMHz.
             plist_dict_set_item(at(r, {"cpu", "efficiency"}), "idleMHz", plist_new_real(3000));
         },
         "cpu.efficiency.idleMHz: not below maxMHz"},
        {"thresholds not rising",
         [](plist_t r) {
             // heavyC is lowered, but the message names moderateC: a pair out of order is reported
             // under the threshold that should be the lower one.
             plist_dict_set_item(at(r, {"cpu", "limits"}), "heavyC", plist_new_real(75));
         },
         "cpu.limits.moderateC: thresholds must rise"},
        {"throttle ending before it starts",
         [](plist_t r) {
             plist_dict_set_item(at(r, {"gpu", "limits"}), "throttleEndC", plist_new_real(60));
         },
         "gpu.limits.throttleStartC: not below throttleEndC"},
        {"a die under pressure at ambient",
         [](plist_t r) {
             // Rules also reach across sections. With moderateC at 36 the ambient temperature
             // would have to stay at 36 - 5 = 31, and the message is filed under thermal.ambientC
             // although the gpu section was changed.
             plist_dict_set_item(at(r, {"gpu", "limits"}), "moderateC", plist_new_real(36));
         },
         "thermal.ambientC: not 5 below gpu.limits.moderateC"},
        {"efficiency sensors could meet",
         [](plist_t r) {
             plist_dict_set_item(at(r, {"cpu", "efficiency"}), "sensorOffsetStepC", plist_new_real(0.2));
         },
         "cpu.efficiency: sensorOffsetStepC"},
        {"performance cluster named like an efficiency one",
         [](plist_t r) {
             plist_dict_set_item(at(r, {"cpu"}), "performanceClusterName", plist_new_string("E0-Cluster"));
         },
         "cpu.performanceClusterName"},
        {"key listed twice",
         [](plist_t r) {
             // "TCMb" already serves as the package average key, so this shows that duplicates are
             // found across all key fields and not just within one list.
             plist_array_set_item(at(r, {"smc", "gpuKeys"}), plist_new_string("TCMb"), 0);
         },
         "a key is listed twice"},
        {"key not four characters",
         [](plist_t r) { plist_dict_set_item(at(r, {"smc"}), "packageAverageKey", plist_new_string("TCM")); },
         "TCM: not a four-character temperature key"},
        {"newer version", [](plist_t r) { plist_dict_set_item(r, "version", plist_new_uint(3)); },
         "version: out of range"},
        {"the version without per-die limits", [](plist_t r) { plist_dict_set_item(r, "version", plist_new_uint(1)); },
         "version: out of range"},
        {"empty unit list", [](plist_t r) { plist_dict_set_item(at(r, {"neuralEngine"}), "units", plist_new_array()); },
         "neuralEngine.units: wrong number of elements"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new tree for each case, so changes do not add up and each error has one cause.
        auto tree = sourceTree();
        c.change(tree.get());
        // Written back to XML so that the changed tree takes the same route through the parser as
        // a file would.
        const auto xml = base::plist::toXml(tree.get());
        ASSERT_TRUE(xml);
        const auto result = platform::VirtualSocDescriptor::parse(*xml);
        EXPECT_FALSE(result.descriptor);
        // The position does not matter, only that the expected text occurs; the full message is
        // printed on failure.
        EXPECT_NE(result.error.find(c.error), std::string::npos) << result.error;
    }
    EXPECT_EQ(platform::VirtualSocDescriptor::parse("not a plist").error, "not a property list");
    // A file that cannot be opened is reported through an empty descriptor, like any other
    // failure.
    EXPECT_FALSE(platform::VirtualSocDescriptor::load("/nonexistent/virtual_soc.plist").descriptor);
}
