/*
 * Runs SMCReader against a simulated controller, registry and system information source, so that
 * raw bytes, available keys and the chip name can be chosen for each case. The fixture writes a
 * profile text into a test bundle and creates a reader, which picks a sensor profile and its key
 * lists at that moment; later changes to the simulated controller show up in the readings but not
 * in the lists. Keys that a test wants selected must therefore exist before the reader is made.
 * The tests move from key codes and data types through group means, the package temperature and
 * the cached listing to profile matching and the shipped profile list.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "FakeIoRegistry.h"
#include "FakePlatform.h"
#include "FakeSmc.h"
#include "sampling/SMCReader.h"
#include "LogRecorder.h"
#include "TemporaryDirectory.h"
#include "TestBundle.h"
#include "QStringPrinter.h"

using namespace std::chrono_literals;

namespace {

// One chip profile whose groups the reading tests fill.
constexpr const char* kTestChipProfiles = R"({
  "Test Chip": {
    "eCoreKeys": ["Te01", "Te02"],
    "pCoreKeys": ["Tp01", "Tp02"],
    "gpuKeys": ["Tg01"],
    "packageKeys": ["TCMz"]
  }
})";

// The controller, the system information and the clock all belong to the fixture, so a test
// changes them directly between two readings of the same reader.
class SMCReaderTest : public ::testing::Test {
protected:
    SMCReaderTest()
    {
        registry.addSmc(smc);
        // With "Apple " removed this gives "Test Chip", the name used in kTestChipProfiles, so
        // readers made with the default profile match exactly.
        sysctl.setString("machdep.cpu.brand_string", "Apple Test Chip");
    }

    // A bundle of its own for each profile text: the profile list is kept
    // once per bundle for the life of the process.
    platform::Bundle bundle(const std::string& profiles)
    {
        return writeTestBundle(folder.path() / ("Case" + std::to_string(++bundles) + ".app"),
                               {{"sensor_profiles.json", profiles}});
    }

    // Returns null when no reader can be made. The clock callback reads the fixture's `now`, so
    // time stands still until a test advances it, and the reader must not be used once the fixture
    // is gone.
    std::shared_ptr<SMCReader> make(const std::string& profiles = kTestChipProfiles)
    {
        return SMCReader::make(registry, sysctl, bundle(profiles), log.sink(), [this] { return now; });
    }

    LogRecorder log;
    FakeSmc smc;
    FakeIoRegistry registry;
    FakeSysctl sysctl;
    TemporaryDirectory folder;
    int bundles = 0;
    std::chrono::steady_clock::time_point now{};
};

// Takes plain integers so that byte tables stay readable; each value is reduced to its low eight
// bits.
std::vector<std::uint8_t> bytes(std::initializer_list<int> values)
{
    std::vector<std::uint8_t> result;
    for (int value : values) {
        result.push_back(static_cast<std::uint8_t>(value));
    }
    return result;
}

// The order of the listing is kept, so comparing the result checks the sequence as well as the
// selection.
QStringList keysOf(const QList<SMCReader::KeyValue>& list)
{
    QStringList keys;
    for (const auto& entry : list) {
        keys.append(entry.key);
    }
    return keys;
}

}  // namespace

TEST(SMCReaderCodes, FourCharacterCodes)
{
    // The first character ends up in the highest byte: '#', 'K', 'E' and 'Y' are 0x23, 0x4B, 0x45
    // and 0x59.
    EXPECT_EQ(SMCReader::fourCharCode(QStringLiteral("#KEY")), 0x234B4559u);
    EXPECT_EQ(SMCReader::fourCharCode(QStringLiteral("flt ")), 0x666C7420u) << "the trailing blank belongs to the code";
    // Fewer than four bytes give zero, and of a longer text the first four count, so "TCMzX" has
    // the same code as "TCMz".
    EXPECT_EQ(SMCReader::fourCharCode(QStringLiteral("TCM")), 0u);
    EXPECT_EQ(SMCReader::fourCharCode(QString()), 0u);
    EXPECT_EQ(SMCReader::fourCharCode(QStringLiteral("TCMzX")), SMCReader::fourCharCode(QStringLiteral("TCMz")));
    EXPECT_EQ(SMCReader::fourCharCode(QStringLiteral("é1")), 0u) << "three UTF-8 bytes are fewer than four";
    EXPECT_EQ(SMCReader::fourCharCode(QStringLiteral("éab")), 0xC3A96162u) << "bytes, not characters";

    EXPECT_EQ(SMCReader::fourCharString(0x54434D7A), QStringLiteral("TCMz"));
    // One byte outside ASCII, here 0xC3 in second place, replaces the whole name and not just that
    // character.
    EXPECT_EQ(SMCReader::fourCharString(0x54C34D7A), QStringLiteral("????"));
}

TEST_F(SMCReaderTest, DecodesTheDataTypes)
{
    struct Case {
        const char* key;
        const char* type;
        std::vector<std::uint8_t> data;
        // An empty value means that the key exists but its bytes cannot be turned into a reading.
        std::optional<double> expected;
    };
    // A four-byte value of a type without its own rule is tried as a float and kept when
    // believable: 55 passes, while 250, 0, -5 and NaN give nothing. The entries of two and five
    // bytes give nothing either.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The type "sp78" is a signed big-endian number in 256ths: 0x2A80 is 10880, divided by 256
    // gives 42.5, and 0xFF00 is -256, giving -1. The type "ioft" is little-endian in 65536ths and
    // needs all eight bytes: 0x1B6666 is 1795686, which gives about 27.4. Data shorter than its
    // type needs yields no value instead of a partial one.
    const std::vector<Case> cases = {
        {"Ts01", "sp78", bytes({0x2A, 0x80}), 42.5},
        {"Ts02", "sp78", bytes({0xFF, 0x00}), -1.0},
        {"Ts03", "sp78", bytes({0x2A}), std::nullopt},
        {"Tf01", "flt ", bytes({0xB2, 0x39, 0x36, 0x42}), 45.556343078613281},  // little-endian
        {"Tf02", "flt ", FakeSmc::floatBytes(250.0F), 250.0},                   // no range check for "flt "
        {"Tf03", "flt ", bytes({0x00, 0x80, 0xD0}), std::nullopt},
        {"Ti01", "ioft", bytes({0x66, 0x66, 0x1B, 0, 0, 0, 0, 0}), 0x1B6666 / 65536.0},
        {"Ti02", "ioft", bytes({0x66, 0x66, 0x1B, 0}), std::nullopt},
        {"Tu01", "ui32", FakeSmc::floatBytes(55.0F), 55.0},
        {"Tu02", "ui32", FakeSmc::floatBytes(250.0F), std::nullopt},
        {"Tu03", "ui32", FakeSmc::floatBytes(0.0F), std::nullopt},
        {"Tu04", "si32", FakeSmc::floatBytes(-5.0F), std::nullopt},
        {"Tu05", "hex_", FakeSmc::floatBytes(nan), std::nullopt},
        {"Tu06", "ui16", bytes({0x42, 0x5C}), std::nullopt},
        {"Tu07", "ui8 ", bytes({0x30, 0x00, 0x5C, 0x42, 0x00}), std::nullopt},
    };
    for (const Case& entry : cases) {
        smc.set(entry.key, entry.type, entry.data);
    }
    smc.setFloat("Tx01", 50.0F);
    // The key holds a perfectly decodable 50, so the missing value later on can come from nothing
    // but the failing call.
    smc.failCallsFor("Tx01");

    const auto reader = make();
    ASSERT_NE(reader, nullptr);
    for (const Case& entry : cases) {
        const auto value = reader->readKey(QString::fromLatin1(entry.key));
        // Presence is compared with a fatal assertion, so both optionals are known to agree before
        // they are dereferenced.
        ASSERT_EQ(value.has_value(), entry.expected.has_value()) << entry.key;
        if (value) {
            EXPECT_DOUBLE_EQ(*value, *entry.expected) << entry.key;
        }
    }
    const auto info = reader->readKeyInfo(QStringLiteral("Ti01"));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->dataSize, 8u);
    EXPECT_EQ(info->dataType, SMCReader::fourCharCode(QStringLiteral("ioft")));
    // Five characters are cut to four, so this asks for "Tnon", which the controller does not
    // have.
    EXPECT_FALSE(reader->readKeyInfo(QStringLiteral("Tnone")));
    EXPECT_FALSE(reader->readKey(QStringLiteral("Tnon")));
    EXPECT_FALSE(reader->readKey(QStringLiteral("Tx01"))) << "a failed call gives no value";
    // The extra key is Tx01: it is counted although its calls fail.
    EXPECT_EQ(reader->keyCount(), cases.size() + 1);
    EXPECT_EQ(reader->keyName(0), QStringLiteral("Ts01"));
    // Indices start at zero, so an index equal to the key count is the first one past the end and
    // has no name.
    EXPECT_FALSE(reader->keyName(static_cast<std::uint32_t>(cases.size() + 1)));
}

TEST_F(SMCReaderTest, IsMadeOnlyOverAnOpenSmcWithKeys)
{
    // One key is present throughout, so each refusal below comes from the condition switched on
    // just before it.
    smc.setFloat("TCMz", 50.0F);

    FakeIoRegistry empty;
    EXPECT_EQ(SMCReader::make(empty, sysctl, bundle(kTestChipProfiles), log.sink()), nullptr) << "no AppleSMC service";

    // The service is found but cannot be opened. Its handle was already obtained at that point and
    // has to be given back on this path as well.
    registry.failOpen = true;
    EXPECT_EQ(make(), nullptr);
    EXPECT_EQ(registry.outstandingObjects(), 0u) << "the service is released";
    registry.failOpen = false;

    // A controller reporting no keys is turned down after the connection was opened, so this path
    // has to close the connection in addition to releasing the service.
    smc.overrideKeyCount(0);
    EXPECT_EQ(make(), nullptr);
    EXPECT_EQ(registry.openConnections(), 0u) << "the connection is closed again";
    EXPECT_EQ(registry.outstandingObjects(), 0u);
    // Clearing the override brings back the real count of one, and the same registry now yields a
    // reader.
    smc.overrideKeyCount(std::nullopt);

    auto reader = make();
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->keyCount(), 1u);
    EXPECT_EQ(registry.outstandingObjects(), 0u) << "the connection outlives the service handle";
    EXPECT_EQ(registry.openConnections(), 1u);
    // The reader owns the connection, and destroying it is what closes it.
    reader.reset();
    EXPECT_EQ(registry.openConnections(), 0u);
    // The cleanup on all these paths must not release a handle the registry does not know, for
    // instance by releasing one twice.
    EXPECT_EQ(registry.unknownReleases(), 0);
}

TEST_F(SMCReaderTest, GroupMeansKeepTheirLastPlausibleValue)
{
    // The first reading gives the groups something to fall back on: 49 and 51 average 50, and 60
    // and 62 average 61. The two efficiency cores lie well apart, because cores that nearly agree
    // at creation are dropped from the list.
    smc.setFloat("Te01", 49.0F);
    smc.setFloat("Te02", 51.0F);
    smc.setFloat("Tp01", 60.0F);
    smc.setFloat("Tp02", 62.0F);
    smc.setFloat("Tg01", 65.0F);
    smc.setFloat("TCMz", 70.5F);
    const auto reader = make();
    ASSERT_NE(reader, nullptr);

    TemperatureReading reading = reader->readTemperatures();
    EXPECT_EQ(reading.eCoreAvg, 50.0);
    EXPECT_EQ(reading.pCoreAvg, 61.0);
    EXPECT_EQ(reading.gpuAvg, 65.0);
    EXPECT_EQ(reading.packageTemp, 70.5);

    // 40 °C (within 0.0005) and values outside 15 to 130 are idle or gated
    // sensors: the group keeps its previous mean.
    smc.setFloat("Te01", 40.0F);
    smc.setFloat("Te02", 40.0004F);
    smc.setFloat("Tp01", 14.0F);
    smc.setFloat("Tp02", 130.5F);
    smc.setFloat("Tg01", 15.0F);
    smc.setFloat("TCMz", 40.0F);
    reading = reader->readTemperatures();
    EXPECT_EQ(reading.eCoreAvg, 50.0);
    EXPECT_EQ(reading.pCoreAvg, 61.0);
    // The lower limit belongs to the valid range, so 15 replaces the previous 65 instead of being
    // discarded.
    EXPECT_EQ(reading.gpuAvg, 15.0);
    // The package does not behave like the groups here: its earlier 70.5 is not carried over, and
    // no value is derived from the other means.
    EXPECT_EQ(reading.packageTemp, std::nullopt) << "the only package key holds the placeholder";

    // At 0.001 from 40 this value is beyond the tolerance of 0.0005 and counts, whereas the other
    // core still holds 40.0004 and is left out of the mean.
    smc.setFloat("Te01", 40.001F);
    smc.setFloat("Tp01", 15.0F);
    smc.setFloat("Tp02", 130.0F);
    reading = reader->readTemperatures();
    EXPECT_NEAR(*reading.eCoreAvg, 40.001, 1e-5) << "only the plausible key counts";
    // Both limits are valid readings: 15 and 130 add up to 145, and half of that is 72.5.
    EXPECT_EQ(reading.pCoreAvg, 72.5);
    // The result follows the order of the request, not that of the profile, and the value close to
    // 40 leaves no gap.
    EXPECT_EQ(reader->readValidTemperatures({QStringLiteral("Tp02"), QStringLiteral("Te02"), QStringLiteral("Tp01")}),
              QList<double>({130.0, 15.0}));
}

TEST_F(SMCReaderTest, PackageIsDerivedWhenItsKeyGivesNothing)
{
    // The three inputs are the efficiency, performance and GPU group temperatures; an absent one
    // stands for a group without a valid reading.
    struct Case {
        std::optional<float> e, p, g;
        std::optional<double> expected;
    };
    // The hottest group that has a value stands in for the package: 50, 60 and 65 give 65, and
    // with the GPU at 55 the performance cores win with 60. A single group is enough.
    const std::vector<Case> cases = {
        {50, 60, 65, 65.0},
        {50, 60, 55, 60.0},
        {62, std::nullopt, std::nullopt, 62.0},
        {std::nullopt, std::nullopt, 44, 44.0},
        {std::nullopt, std::nullopt, std::nullopt, 70.0},  // the last package value stands
    };
    // Each row needs its own reader, since group means and the last package value are remembered
    // from one reading to the next.
    for (const Case& entry : cases) {
        FakeSmc chip;
        FakeIoRegistry machine;
        machine.addSmc(chip);
        chip.setFloat("TCMz", 70.0F);
        // The efficiency-core keys read apart at creation so that both stay.
        chip.setFloat("Te01", 10.0F);
        // Values of 10 and 11 lie below the valid minimum of 15, so the first reading leaves no
        // group mean behind that could enter the derivation. They also differ by more than 0.1,
        // which keeps both keys in the list.
        chip.setFloat("Te02", 11.0F);
        chip.setFloat("Tp01", 10.0F);
        chip.setFloat("Tg01", 10.0F);
        const auto reader = SMCReader::make(machine, sysctl, bundle(kTestChipProfiles), log.sink());
        ASSERT_NE(reader, nullptr);
        // This reading is needed for more than the check: it stores the 70 that the last row falls
        // back on.
        EXPECT_EQ(reader->readTemperatures().packageTemp, 70.0);

        // Removing the key after creation leaves it in the reader's list but makes it unreadable,
        // which is the situation that starts the derivation.
        chip.remove("TCMz");
        const auto place = [&](const char* first, const char* second, std::optional<float> value) {
            // A group without a value gets zero, which is out of range. The key stays readable but
            // contributes nothing.
            chip.setFloat(first, value.value_or(0.0F));
            if (second != nullptr) {
                chip.setFloat(second, value.value_or(0.0F));
            }
        };
        place("Te01", "Te02", entry.e);
        place("Tp01", nullptr, entry.p);
        place("Tg01", nullptr, entry.g);
        const TemperatureReading reading = reader->readTemperatures();
        EXPECT_EQ(reading.packageTemp, entry.expected)
            << "E " << entry.e.value_or(-1) << " P " << entry.p.value_or(-1) << " G " << entry.g.value_or(-1);
    }
}

TEST_F(SMCReaderTest, PackageSkipsKeysHoldingTheIdlePlaceholder)
{
    const std::string profiles = R"({"Test Chip": {"eCoreKeys": ["Te01"], "pCoreKeys": ["Tp01"], "gpuKeys": [],
                                                   "packageKeys": ["TCMz", "TCMb", "Tpx9"]}})";
    // The groups would give a derived 66, a number that no row of the table expects, so a
    // derivation in the wrong place cannot go unnoticed.
    smc.setFloat("Te01", 55.0F);
    smc.setFloat("Tp01", 66.0F);
    // All three keys are readable when the reader is created, and so all three are kept in profile
    // order.
    for (const char* key : {"TCMz", "TCMb", "Tpx9"}) {
        smc.setFloat(key, 45.0F);
    }
    const auto reader = make(profiles);
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->packageKeys(), QStringList({"TCMz", "TCMb", "Tpx9"}));

    // A value close to 40 moves the search on to the next key, and any other value ends it. The 14
    // in the last row is returned although a core group would reject it as below 15.
    const struct {
        float tcmz, tcmb, tpx9;
        std::optional<double> expected;
    } cases[] = {
        {47.5F, 52.0F, 58.0F, 47.5},                                       // the first key, unfiltered
        {40.0F, 52.0F, 58.0F, 52.0},                                       // asleep: the next key
        {40.0F, 40.0F, 58.0F, 58.0}, {40.0F, 40.0F, 40.0F, std::nullopt},  // none left: absent, not derived
        {40.0F, 14.0F, 58.0F, 14.0},                                       // only the placeholder is skipped
    };
    for (const auto& c : cases) {
        smc.setFloat("TCMz", c.tcmz);
        smc.setFloat("TCMb", c.tcmb);
        smc.setFloat("Tpx9", c.tpx9);
        // One reader serves all rows, so the row without a value also shows that the result of an
        // earlier row is not reused.
        EXPECT_EQ(reader->readTemperatures().packageTemp, c.expected) << c.tcmz << " " << c.tcmb << " " << c.tpx9;
    }

    // A placeholder ahead of a key that gives nothing still leaves it absent;
    // keys that all give nothing leave it to the derivation (the hotter group).
    smc.setFloat("TCMz", 40.0F);
    smc.remove("TCMb");
    smc.remove("Tpx9");
    // Finding the placeholder and finding nothing are different outcomes: a sleeping sensor means
    // an absent package value, while the derivation needs every key to be unreadable.
    EXPECT_EQ(reader->readTemperatures().packageTemp, std::nullopt);
    smc.remove("TCMz");
    EXPECT_EQ(reader->readTemperatures().packageTemp, 66.0);
}

TEST_F(SMCReaderTest, EmptyGroupsAndNoPackageKeyReadNothing)
{
    // This key is in no profile group; it is there because a controller without keys yields no
    // reader.
    smc.setFloat("TA00", 45.0F);
    const auto reader = make(R"({"Test Chip": {"eCoreKeys": [], "pCoreKeys": [], "gpuKeys": [], "packageKeys": []}})");
    ASSERT_NE(reader, nullptr);
    // An exact name is a match even if the profile lists no keys at all.
    EXPECT_TRUE(reader->profileMatched());
    const TemperatureReading reading = reader->readTemperatures();
    EXPECT_FALSE(reading.eCoreAvg || reading.pCoreAvg || reading.gpuAvg || reading.packageTemp);
}

TEST_F(SMCReaderTest, TemperatureListingIsKeptForFiveSeconds)
{
    // Each key tests one condition of the listing: 130.5 and 14 are out of range, PSTR does not
    // start with T, and both float and "sp78" values are taken. In the latter, 0x1E00 divided by
    // 256 gives 30.
    smc.setFloat("TA01", 45.0F);
    smc.setFloat("TB02", 130.5F);
    smc.setFloat("TC03", 40.0F);
    smc.setFloat("PSTR", 50.0F);
    smc.set("TD04", "sp78", bytes({0x0E, 0x00}));  // 14 °C
    smc.set("TE05", "sp78", bytes({0x1E, 0x00}));  // 30 °C
    const auto reader = make();
    ASSERT_NE(reader, nullptr);

    const auto first = reader->allTemperatures();
    EXPECT_EQ(keysOf(first), QStringList({"TA01", "TC03", "TE05"}));
    EXPECT_EQ(first.at(1).value, 40.0) << "no test against 40 °C here";

    // The value is changed before the next call so that a remembered 45 can be told from a newly
    // read 50.
    smc.setFloat("TA01", 50.0F);
    const long calls = smc.callCount();
    now += 4900ms;
    const auto cached = reader->allTemperatures();
    EXPECT_EQ(smc.callCount(), calls) << "the controller is not asked again";
    EXPECT_EQ(cached.at(0).value, 45.0);

    // Exactly five seconds have now passed since the first listing, and that already counts as
    // expired.
    now += 100ms;
    const auto fresh = reader->allTemperatures();
    EXPECT_GT(smc.callCount(), calls);
    EXPECT_EQ(fresh.at(0).value, 50.0);
}

TEST_F(SMCReaderTest, PowerListingTakesFiniteFloatPowerKeys)
{
    // Keys are taken when the name starts with P, the type is "flt " and the value is finite. PHPB
    // would decode to 16 but has another type, and the negative power is kept.
    smc.setFloat("PSTR", 8.55F);
    smc.set("PHPB", "sp78", bytes({0x10, 0x00}));
    smc.setFloat("PINF", std::numeric_limits<float>::infinity());
    smc.setFloat("PNAN", std::numeric_limits<float>::quiet_NaN());
    smc.setFloat("PNEG", -3.0F);
    smc.setFloat("TA01", 45.0F);
    smc.setFloat("PZT0", 236.0F);
    const auto reader = make();
    ASSERT_NE(reader, nullptr);

    const auto powers = reader->allPowerKeys();
    EXPECT_EQ(keysOf(powers), QStringList({"PSTR", "PNEG", "PZT0"}));
    // 8.55 has no exact binary form, so the value is compared at float precision; -3 and 236 are
    // exact.
    EXPECT_FLOAT_EQ(static_cast<float>(powers.at(0).value), 8.55F);
    EXPECT_EQ(powers.at(1).value, -3.0);
    EXPECT_EQ(powers.at(2).value, 236.0) << "no range check";
}

// --- Profile matching --------------------------------------------------------

namespace {

// One row of the matching table. A field that a row leaves out keeps its default, so it states an
// expectation too: no keys, no package, flags false.
struct MatchCase {
    const char* name;
    std::string profiles;
    // Without a value, the brand string is not defined on the simulated machine at all.
    std::optional<std::string> brand;
    std::vector<std::pair<const char*, float>> keys;  // readable keys and their values
    QString description;
    // True for an exact name match. A profile found by probing supplies its keys but leaves this
    // flag false.
    bool matched = false;
    // Follows the matched profile's own flag for an exact match. The probe row using kExactChip
    // expects false although that profile sets it.
    bool gpuOptional = false;
    QStringList e, p, g;
    std::optional<QString> package;
    QStringList log;
};

// Beta is written before Alpha so that sorting by name has a visible effect. Leaving out the
// package keys, Alpha has five keys and Beta four, which separates counting the readable keys from
// comparing their share.
const char* const kTwoChips = R"({
  "Beta": {"eCoreKeys": ["TbE1"], "pCoreKeys": ["TbP1"], "gpuKeys": ["TbG1", "TbG2"], "packageKeys": ["TCMz"]},
  "Alpha": {"eCoreKeys": ["TaE1"], "pCoreKeys": ["TaP1", "TaP2", "TaP3"], "gpuKeys": ["TaG1"], "packageKeys": ["TCMb"]}
})";

// The unknown member "note" must not make the profile invalid. TCMb comes first among the package
// keys but is missing from exactKeys, so TCMz has to be chosen.
const char* const kExactChip = R"({
  "Test Chip": {"eCoreKeys": ["Te01", "Te02"], "pCoreKeys": ["Tp01", "Tp02", "Tp03"], "gpuKeys": ["Tg01", "Tg02"],
                "packageKeys": ["TCMb", "TCMz"], "gpuTemperatureOptional": true, "note": "ignored"}
})";

QString line(const QString& chip, const QString& outcome)
{
    return QStringLiteral("SMCReader: chip '") + chip + QStringLiteral("' → ") + outcome;
}

}  // namespace

TEST_F(SMCReaderTest, MatchesTheChipToASensorProfile)
{
    // The efficiency cores differ by 0.2, more than the 0.1 that would mark them as identical, so
    // both remain. One performance key is readable and yet the whole performance list is expected,
    // while the GPU list shrinks to its readable key.
    const std::vector<std::pair<const char*, float>> exactKeys = {
        {"Te01", 45.0F}, {"Te02", 45.2F}, {"Tp01", 50.0F}, {"Tg02", 55.0F}, {"TCMz", 60.0F}};
    const QString matched = QStringLiteral("profile matched (exact)");
    const QString none = QStringLiteral("no profile matched");
    // Logged when the profile text cannot be used. The reader is still created and then reports
    // that nothing matched, so such rows expect two lines.
    const QString failed = QStringLiteral("SMCReader: failed to load sensor_profiles.json");

    // An exact name wins; otherwise the profile with the most distinct readable core and GPU keys
    // is taken. In the tie both chips have three, Alpha's out of five and Beta's out of four, so
    // the count decides and then the name. A key listed in two groups counts once: Alpha gets two,
    // not four, and loses to Beta's three. One invalid profile discards the entire list, including
    // the valid ones.
    const std::vector<MatchCase> cases = {
        {.name = "exact name",
         .profiles = kExactChip,
         .brand = "Apple Test Chip",
         .keys = exactKeys,
         .description = "exact:Test Chip",
         .matched = true,
         .gpuOptional = true,
         .e = {"Te01", "Te02"},
         .p = {"Tp01", "Tp02", "Tp03"},
         .g = {"Tg02"},
         .package = "TCMz",
         .log = {line("Test Chip", matched)}},
        {.name = "letter case differs: probe",
         .profiles = kExactChip,
         .brand = "Apple test chip",
         .keys = exactKeys,
         .description = "probe:Test Chip",
         .e = {"Te01", "Te02"},
         .p = {"Tp01", "Tp02", "Tp03"},
         .g = {"Tg02"},
         .package = "TCMz",
         .log = {line("test chip", "profile matched by probe (Test Chip)")}},
        {.name = "exact, nothing readable",
         .profiles = kExactChip,
         .brand = "Apple Test Chip",
         .description = "exact:Test Chip",
         .matched = true,
         .gpuOptional = true,
         .p = {"Tp01", "Tp02", "Tp03"},
         .log = {line("Test Chip", matched)}},
        {.name = "efficiency cores agreeing within 0.1",
         .profiles = kExactChip,
         .brand = "Apple Test Chip",
         .keys = {{"Te01", 45.0F}, {"Te02", 45.08F}},
         .description = "exact:Test Chip",
         .matched = true,
         .gpuOptional = true,
         .p = {"Tp01", "Tp02", "Tp03"},
         .log = {line("Test Chip", matched)}},
        {.name = "one efficiency core, whatever its value",
         .profiles = kExactChip,
         .brand = "Apple Test Chip",
         .keys = {{"Te02", 5.0F}},
         .description = "exact:Test Chip",
         .matched = true,
         .gpuOptional = true,
         .e = {"Te02"},
         .p = {"Tp01", "Tp02", "Tp03"},
         .log = {line("Test Chip", matched)}},
        {.name = "probe tie: first by name",
         .profiles = kTwoChips,
         .brand = "Apple Other",
         .keys = {{"TaE1", 40.5F},
                  {"TaP1", 41.0F},
                  {"TaG1", 42.0F},
                  {"TbE1", 43.0F},
                  {"TbP1", 44.0F},
                  {"TbG1", 45.0F},
                  {"TCMb", 46.0F}},
         .description = "probe:Alpha",
         .e = {"TaE1"},
         .p = {"TaP1", "TaP2", "TaP3"},
         .g = {"TaG1"},
         .package = "TCMb",
         .log = {line("Other", "profile matched by probe (Alpha)")}},
        {.name = "probe win",
         .profiles = kTwoChips,
         .brand = "Apple Other",
         .keys = {{"TaE1", 40.5F},
                  {"TaP1", 41.0F},
                  {"TaG1", 42.0F},
                  {"TbE1", 43.0F},
                  {"TbP1", 44.0F},
                  {"TbG1", 45.0F},
                  {"TbG2", 46.0F}},
         .description = "probe:Beta",
         .e = {"TbE1"},
         .p = {"TbP1"},
         .g = {"TbG1", "TbG2"},
         .log = {line("Other", "profile matched by probe (Beta)")}},
        {.name = "a key in two groups counts once",
         .profiles = R"({
            "Alpha": {"eCoreKeys": ["TaE1", "TaE2"], "pCoreKeys": [], "gpuKeys": ["TaE2", "TaE1"], "packageKeys": []},
            "Beta": {"eCoreKeys": ["TbE1"], "pCoreKeys": ["TbP1"], "gpuKeys": ["TbG1"], "packageKeys": []}})",
         .brand = "Apple Other",
         .keys = {{"TaE1", 40.5F}, {"TaE2", 41.0F}, {"TbE1", 43.0F}, {"TbP1", 44.0F}, {"TbG1", 45.0F}},
         .description = "probe:Beta",
         .e = {"TbE1"},
         .p = {"TbP1"},
         .g = {"TbG1"},
         .log = {line("Other", "profile matched by probe (Beta)")}},
        {.name = "probe without a readable performance key",
         .profiles = kTwoChips,
         .brand = "Apple Other",
         .keys = {{"TaE1", 40.5F}},
         .description = "probe:Alpha",
         .e = {"TaE1"},
         .log = {line("Other", "profile matched by probe (Alpha)")}},
        {.name = "package keys do not score; fallback finds TCMb",
         .profiles = R"({"Alpha": {"eCoreKeys": ["TaE1"], "pCoreKeys": [], "gpuKeys": [], "packageKeys": ["TCMb"]}})",
         .brand = "Apple Other",
         .keys = {{"TCMb", 50.0F}},
         .description = "none",
         .package = "TCMb",
         .log = {line("Other", none)}},
        {.name = "fallback prefers TCMz, then TCMb, then Tpx9",
         .profiles = "{}",
         .brand = "Apple Other",
         .keys = {{"Tpx9", 0.0F}, {"TCMb", 50.0F}, {"TCMz", 55.0F}},
         .description = "none",
         .package = "TCMz",
         .log = {line("Other", none)}},
        {.name = "fallback with Tpx9 alone",
         .profiles = "{}",
         .brand = "Apple Other",
         .keys = {{"Tpx9", 1.0F}},
         .description = "none",
         .package = "Tpx9",
         .log = {line("Other", none)}},
        {.name = "no brand string",
         .profiles = R"({"": {"eCoreKeys": [], "pCoreKeys": [], "gpuKeys": [], "packageKeys": []}})",
         .brand = std::nullopt,
         .description = "exact:",
         .matched = true,
         .log = {line("", matched)}},
        {.name = "one profile without packageKeys empties the list",
         .profiles = R"({
            "Test Chip": {"eCoreKeys": ["Te01"], "pCoreKeys": [], "gpuKeys": [], "packageKeys": []},
            "Other": {"eCoreKeys": [], "pCoreKeys": [], "gpuKeys": []}})",
         .brand = "Apple Test Chip",
         .keys = {{"Te01", 45.0F}},
         .description = "none",
         .log = {failed, line("Test Chip", none)}},
        {.name = "a flag of the wrong type empties the list",
         .profiles = R"({"Test Chip": {"eCoreKeys": [], "pCoreKeys": [], "gpuKeys": [], "packageKeys": [],
                                       "gpuTemperatureOptional": "yes"}})",
         .brand = "Apple Test Chip",
         .description = "none",
         .log = {failed, line("Test Chip", none)}},
        {.name = "a key that is not a string empties the list",
         .profiles = R"({"Test Chip": {"eCoreKeys": [1], "pCoreKeys": [], "gpuKeys": [], "packageKeys": []}})",
         .brand = "Apple Test Chip",
         .description = "none",
         .log = {failed, line("Test Chip", none)}},
        {.name = "a null flag reads false",
         .profiles = R"({"Test Chip": {"eCoreKeys": [], "pCoreKeys": [], "gpuKeys": [], "packageKeys": [],
                                       "gpuTemperatureOptional": null}})",
         .brand = "Apple Test Chip",
         .description = "exact:Test Chip",
         .matched = true,
         .log = {line("Test Chip", matched)}},
        {.name = "every \"Apple \" leaves the chip name",
         .profiles = kExactChip,
         .brand = "Apple Test Apple Chip",
         .description = "exact:Test Chip",
         .matched = true,
         .gpuOptional = true,
         .p = {"Tp01", "Tp02", "Tp03"},
         .log = {line("Test Chip", matched)}},
        {.name = "nothing else is trimmed",
         .profiles = kExactChip,
         .brand = "Apple  Test Chip",
         .description = "none",
         .log = {line(" Test Chip", none)}},
        {.name = "not JSON",
         .profiles = "{\"Test Chip\": ",
         .brand = "Apple Test Chip",
         .description = "none",
         .log = {failed, line("Test Chip", none)}},
    };

    for (const MatchCase& entry : cases) {
        // Adds the row's name to each failure message, since the assertions below are the same for
        // all rows.
        SCOPED_TRACE(entry.name);
        FakeSmc chip;
        FakeIoRegistry machine;
        machine.addSmc(chip);
        chip.setFloat("XXXX", 1.0F);  // the controller holds at least one key
        for (const auto& [key, value] : entry.keys) {
            chip.setFloat(key, value);
        }
        FakeSysctl names;
        // A row without a brand leaves the name undefined, which is a different case from setting
        // it to an empty text.
        if (entry.brand) {
            names.setString("machdep.cpu.brand_string", *entry.brand);
        }
        const platform::Bundle profiles = bundle(entry.profiles);

        // A recorder for each row keeps the lines of earlier rows out of the comparison, which
        // covers the complete log and not just the last line.
        LogRecorder matchLog;
        const auto reader = SMCReader::make(machine, names, profiles, matchLog.sink());
        const QStringList logged = matchLog.lines();

        ASSERT_NE(reader, nullptr);
        EXPECT_EQ(reader->matchDescription(), entry.description);
        EXPECT_EQ(reader->profileMatched(), entry.matched);
        EXPECT_EQ(reader->gpuTemperatureOptional(), entry.gpuOptional);
        EXPECT_EQ(reader->eCoreKeys(), entry.e);
        EXPECT_EQ(reader->pCoreKeys(), entry.p);
        EXPECT_EQ(reader->gpuKeys(), entry.g);
        // This is the single key in use, chosen among the readable ones; it can also come from the
        // fixed fallback keys when no profile matched.
        EXPECT_EQ(reader->packageKey(), entry.package);
        EXPECT_EQ(logged, entry.log);
    }
}

TEST_F(SMCReaderTest, ProfilesLoadOncePerBundleAndSortByName)
{
    const platform::Bundle profiles = bundle(kTwoChips);
    // The result is a reference into the list kept for this bundle, not a list of its own, which
    // the address comparison further down relies on.
    const auto& loaded = SMCReader::profiles(profiles, log.sink());
    ASSERT_EQ(loaded.size(), 2u);
    EXPECT_EQ(loaded[0].chipName, QStringLiteral("Alpha"));
    EXPECT_EQ(loaded[1].chipName, QStringLiteral("Beta"));
    EXPECT_EQ(loaded[0].pCoreKeys, QStringList({"TaP1", "TaP2", "TaP3"})) << "key order is kept";

    // With the file gone, a second read from disk could not succeed, so an unchanged result has to
    // come from memory.
    std::filesystem::remove(profiles.resourcesPath() / "sensor_profiles.json");
    EXPECT_EQ(&SMCReader::profiles(profiles, log.sink()), &loaded) << "kept for the life of the process";
    EXPECT_TRUE(log.lines().isEmpty());

    // loadProfiles goes past the kept list and reads the file again. It now finds none, returns an
    // empty list and logs the failure, which the remembered path did not do.
    EXPECT_TRUE(SMCReader::loadProfiles(profiles, log.sink()).empty());
    EXPECT_EQ(log.lines(), QStringList({"SMCReader: failed to load sensor_profiles.json"}));
}

TEST(SMCReaderShippedProfiles, HoldTheVirtualSoCAndRealChips)
{
    // The directory is fixed at build time and holds the real profile list, so errors in that data
    // show up here.
    const platform::Bundle app(KELVANE_TEST_BUNDLE_DIR);
    LogRecorder log;
    const auto profiles = SMCReader::loadProfiles(app, log.sink());
    ASSERT_FALSE(profiles.empty());

    // Returns a pointer into `profiles`, valid as long as that vector is unchanged, or null when
    // the name is absent.
    const auto find = [&](const QString& name) -> const SMCReader::SensorProfile* {
        for (const auto& profile : profiles) {
            if (profile.chipName == name) {
                return &profile;
            }
        }
        return nullptr;
    };
    const auto* virtualSoC = find(QStringLiteral("Virtual SoC"));
    ASSERT_NE(virtualSoC, nullptr);
    // The complete lists are compared in order, since the order of the package keys decides which
    // one is read first.
    EXPECT_EQ(virtualSoC->eCoreKeys, QStringList({"Te04", "Te05", "Te06", "Te07"}));
    EXPECT_EQ(virtualSoC->pCoreKeys, QStringList({"Tp01", "Tp05", "Tp09", "Tp0D", "Tp0H", "Tp0L", "Tp0P", "Tp0T",
                                                  "Tp0X", "Tp0b", "Tp0f", "Tp0j"}));
    EXPECT_EQ(virtualSoC->gpuKeys, QStringList({"Tg05", "Tg0D", "Tg0L", "Tg0T"}));
    EXPECT_EQ(virtualSoC->packageKeys, QStringList({"TCMb", "TCMz"}));
    EXPECT_FALSE(virtualSoC->gpuTemperatureOptional);

    for (const char* chip : {"M1", "M1 Pro", "M1 Max", "M1 Ultra", "M2", "M2 Pro", "M2 Max", "M3", "M3 Pro", "M3 Max",
                             "M4", "M4 Pro", "M4 Max"}) {
        const auto* profile = find(QString::fromLatin1(chip));
        ASSERT_NE(profile, nullptr) << chip;
        // Performance keys are required for each of these chips; the other groups may be empty and
        // are checked just for the form of their keys.
        EXPECT_FALSE(profile->pCoreKeys.isEmpty()) << chip;
        for (const QStringList* group :
             {&profile->eCoreKeys, &profile->pCoreKeys, &profile->gpuKeys, &profile->packageKeys}) {
            for (const QString& key : *group) {
                // Length is measured in UTF-8 bytes, as fourCharCode does: a shorter key would
                // become zero and a longer one would be cut, so either would address a wrong
                // sensor without any error.
                EXPECT_EQ(key.toUtf8().size(), 4) << chip << " " << key.toStdString();
            }
        }
    }
}

TEST_F(SMCReaderTest, TheVirtualSoCMatchesExactly)
{
    // The order of this list sets the values assigned below, so moving a key changes the expected
    // mean and package temperature.
    const char* keys[] = {"Te04", "Te05", "Te06", "Te07", "Tp01", "Tp05", "Tp09", "Tp0D", "Tp0H", "Tp0L", "Tp0P",
                          "Tp0T", "Tp0X", "Tp0b", "Tp0f", "Tp0j", "Tg05", "Tg0D", "Tg0L", "Tg0T", "TCMb", "TCMz"};
    float value = 40.5F;
    for (const char* key : keys) {
        // The value rises before it is used, so the first key gets 41.0. Steps of 0.5 keep the
        // efficiency cores more than 0.1 apart and all readings away from 40.
        smc.setFloat(key, value += 0.5F);
    }
    sysctl.setString("machdep.cpu.brand_string", "Apple Virtual SoC");
    const auto reader = SMCReader::make(registry, sysctl, platform::Bundle(KELVANE_TEST_BUNDLE_DIR), log.sink());
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->matchDescription(), QStringLiteral("exact:Virtual SoC"));
    EXPECT_TRUE(reader->profileMatched());
    EXPECT_EQ(reader->eCoreKeys().size(), 4);
    // Both package keys are readable, so the profile's order decides in favour of TCMb.
    EXPECT_EQ(reader->packageKey(), QStringLiteral("TCMb"));
    const TemperatureReading reading = reader->readTemperatures();
    // The first four values are 41, 41.5, 42 and 42.5, whose mean is 41.75.
    EXPECT_DOUBLE_EQ(*reading.eCoreAvg, 41.75);
    // TCMb is the 21st key: 40.5 plus 21 steps of 0.5 is 51.
    EXPECT_EQ(reading.packageTemp, 51.0);
}
