#include "Telemox/PowermetricsParser.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "UserLocale.h"

using telemox::PowermetricsError;
using telemox::PowermetricsParser;
using telemox::PowermetricsParseResult;
using telemox::PrivilegedTelemetrySnapshot;
using telemox::PropertyListDecodingError;

namespace {

const std::string fixturesDir = std::string(KELVANE_TEST_SOURCE_DIR) + "/tests/fixtures/powermetrics/";

std::string readFixture(const std::string& name)
{
    std::ifstream file(fixturesDir + name, std::ios::binary);
    EXPECT_TRUE(file.is_open()) << "missing fixture " << name;
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// One XML sample whose root dictionary holds the given members.
std::string sample(const std::string& members)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\"><dict>" +
           members + "</dict></plist>\n";
}

std::string arraySample()
{
    return "<?xml version=\"1.0\"?><plist version=\"1.0\"><array><integer>1</integer></array></plist>";
}

std::string withNul(const std::string& piece)
{
    return piece + std::string(1, '\0');
}

PrivilegedTelemetrySnapshot parsed(const std::string& data)
{
    const PowermetricsParseResult result = PowermetricsParser().parse(data);
    EXPECT_TRUE(result.has_value()) << "the output should parse";
    return result ? *result : PrivilegedTelemetrySnapshot{};
}

PrivilegedTelemetrySnapshot parsedLast(const std::string& data)
{
    const PowermetricsParseResult result = PowermetricsParser().parseLast(data);
    EXPECT_TRUE(result.has_value()) << "the last sample should parse";
    return result ? *result : PrivilegedTelemetrySnapshot{};
}

bool isDecodingError(const PowermetricsParseResult& result)
{
    return !result && std::holds_alternative<PropertyListDecodingError>(result.error());
}

bool isMalformedOutput(const PowermetricsParseResult& result)
{
    if (result || !std::holds_alternative<PowermetricsError>(result.error())) {
        return false;
    }
    const auto& error = std::get<PowermetricsError>(result.error());
    return error.kind() == PowermetricsError::Kind::malformedOutput &&
           error.errorDescription() == "powermetrics returned malformed output.";
}

void expectNear(const std::optional<double>& actual, double expected)
{
    ASSERT_TRUE(actual.has_value()) << "expected " << expected;
    EXPECT_NEAR(*actual, expected, 1e-9);
}

void expectReading(const std::optional<double>& actual, const std::optional<double>& expected)
{
    if (expected) {
        expectNear(actual, *expected);
    } else {
        EXPECT_FALSE(actual.has_value()) << "read " << *actual;
    }
}

// --- Real captures -------------------------------------------------------

// MacBookPro17,1 (M1), one sample. What a person reads in it:
// - CPU: the E-Cluster runs at freq_hz 1.02287e9 with its cpus 0-3 at
//   1.04615e9, 1.05748e9, 1.08465e9 and 1.01065e9 Hz; the P-Cluster at
//   6.18173e8 with cpus 4-7 at 1.02643e9, 1.03007e9, 1.03373e9, 1.01509e9.
//   The ten readings sum to 9.945293 GHz: a mean of 0.9945293 GHz.
// - GPU: gpu.freq_hz is 714.836 (MHz): 0.714836 GHz. The dvfm_states and
//   requested_freq tables list the ladder (396 ... 1278 MHz) with residency
//   times and are no current frequency.
// - Power: processor.cpu_power 44.0773 mW and processor.gpu_power 15.3528 mW.
// - thermal_pressure "Nominal"; the capture has no temperature.
// The same figures under every locale the user's environment may put in force.
TEST(PowermetricsParserCaptures, M1SampleDecodesToTheFiguresItShows)
{
    const std::string capture = readFixture("m1-macbookpro17-1.plist");
    for (const UserLocaleCase& row : userLocales()) {
        SCOPED_TRACE(row.what);
        const UserLocale locale(row);
        for (const PrivilegedTelemetrySnapshot& snapshot : {parsed(capture), parsedLast(capture)}) {
            expectNear(snapshot.averageCPUFrequencyGHz, 9.945293 / 10);
            expectNear(snapshot.averageGPUFrequencyGHz, 0.714836);
            expectNear(snapshot.cpuPowerWatts, 0.0440773);
            expectNear(snapshot.gpuPowerWatts, 0.0153528);
            EXPECT_EQ(snapshot.thermalPressure, "Nominal");
            EXPECT_FALSE(snapshot.averageCPUTemperatureC);
            EXPECT_FALSE(snapshot.averageGPUTemperatureC);
            EXPECT_FALSE(snapshot.socTemperatureC);
        }
    }
}

// Mac16,8 (M4 Pro), five GPU-only samples, NUL between them and none after
// the last. gpu.freq_hz reads 426.525, 479.398, 867.616, 483.431 and 458.421
// MHz: a mean of 2715.391 / 5 = 543.0782 MHz over all five, 458.421 MHz for
// the last. The samples carry gpu_energy but no power, no CPU figures, no
// thermal pressure and no temperature.
TEST(PowermetricsParserCaptures, M4ProSamplesAverageTheGpuFrequency)
{
    const std::string capture = readFixture("m4-pro-mac16-8-gpu-5-samples.plist");
    for (const UserLocaleCase& row : userLocales()) {
        SCOPED_TRACE(row.what);
        const UserLocale locale(row);
        const PrivilegedTelemetrySnapshot all = parsed(capture);
        expectNear(all.averageGPUFrequencyGHz, 0.5430782);
        EXPECT_FALSE(all.averageCPUFrequencyGHz);
        EXPECT_FALSE(all.cpuPowerWatts);
        EXPECT_FALSE(all.gpuPowerWatts);
        EXPECT_FALSE(all.thermalPressure);
        EXPECT_FALSE(all.socTemperatureC);

        expectNear(parsedLast(capture).averageGPUFrequencyGHz, 0.458421);
    }
}

TEST(PowermetricsParserCaptures, TruncatedCaptureIsADecodingError)
{
    const std::string capture = readFixture("m1-macbookpro17-1.plist");
    // Every cut loses part of the document and must not decode, down to one
    // that only loses the closing "</plist>".
    const std::size_t plistEnd = capture.rfind("</plist>");
    ASSERT_NE(plistEnd, std::string::npos);
    std::vector<std::size_t> lengths;
    for (std::size_t length = 1; length < plistEnd; length += 89) {
        lengths.push_back(length);
    }
    for (std::size_t length = plistEnd; length < plistEnd + 8; ++length) {
        lengths.push_back(length);
    }
    for (const std::size_t length : lengths) {
        SCOPED_TRACE(length);
        const std::string cut = capture.substr(0, length);
        EXPECT_TRUE(isDecodingError(PowermetricsParser().parse(cut)));
        EXPECT_TRUE(isDecodingError(PowermetricsParser().parseLast(cut)));
    }
}

// --- Splitting and decoding ----------------------------------------------

TEST(PowermetricsParserDecoding, EmptyOrNulOnlyOutputIsMalformed)
{
    for (const std::string& data : {std::string(), std::string(1, '\0'), std::string(5, '\0')}) {
        EXPECT_TRUE(isMalformedOutput(PowermetricsParser().parse(data)));
        EXPECT_TRUE(isMalformedOutput(PowermetricsParser().parseLast(data)));
    }
}

TEST(PowermetricsParserDecoding, TrailingNulIsOptional)
{
    const std::string one = sample("<key>processor</key><dict><key>cpu_power</key><real>4500</real></dict>");
    for (const std::string& data : {one, withNul(one), withNul(withNul(one)), std::string(1, '\0') + one}) {
        expectNear(parsed(data).cpuPowerWatts, 4.5);
        expectNear(parsedLast(data).cpuPowerWatts, 4.5);
    }
}

TEST(PowermetricsParserDecoding, CutSecondSampleFailsBothOperations)
{
    const std::string whole = sample("<key>thermal_pressure</key><string>Nominal</string>");
    const std::string second = sample("<key>thermal_pressure</key><string>Heavy</string>");
    const std::string data = withNul(whole) + second.substr(0, second.size() / 2);
    EXPECT_TRUE(isDecodingError(PowermetricsParser().parse(data)));
    EXPECT_TRUE(isDecodingError(PowermetricsParser().parseLast(data)));
}

TEST(PowermetricsParserDecoding, NonDictionaryRootIsSkippedOrMalformed)
{
    const std::string dictionary = sample("<key>thermal_pressure</key><string>Fair</string>");

    EXPECT_TRUE(isMalformedOutput(PowermetricsParser().parse(arraySample())));
    EXPECT_TRUE(isMalformedOutput(PowermetricsParser().parseLast(arraySample())));

    // parse skips the array and reads the dictionary, in either order.
    EXPECT_EQ(parsed(withNul(arraySample()) + dictionary).thermalPressure, "Fair");
    EXPECT_EQ(parsed(withNul(dictionary) + arraySample()).thermalPressure, "Fair");
    // parseLast reads only the last piece.
    EXPECT_TRUE(isMalformedOutput(PowermetricsParser().parseLast(withNul(dictionary) + arraySample())));
    EXPECT_EQ(parsedLast(withNul(arraySample()) + dictionary).thermalPressure, "Fair");
}

TEST(PowermetricsParserDecoding, GarbageIsADecodingErrorNotMalformedOutput)
{
    EXPECT_TRUE(isDecodingError(PowermetricsParser().parse(std::string("not a property list"))));
    EXPECT_TRUE(isDecodingError(PowermetricsParser().parseLast(std::string("<plist><dict><key>a</key>"))));
}

// --- Classification --------------------------------------------------------

TEST(PowermetricsParserClassification, FrequencyUnitsScaleToGigahertz)
{
    struct Case {
        const char* value;  // a plist value element
        std::optional<double> ghz;
    };
    const Case cases[] = {
        {"<integer>3228000000</integer>", 3.228},  // Hz
        {"<real>100000000.5</real>", 0.1000000005},
        {"<integer>100000000</integer>", 100000.0},  // exactly 1e8 takes the MHz branch
        {"<integer>1398</integer>", 1.398},          // MHz
        {"<real>100.5</real>", 0.1005},
        {"<real>2.5</real>", 2.5},  // GHz
        {"<real>0.1</real>", 0.1},
        {"<real>10</real>", 10.0},
        {"<real>10.5</real>", std::nullopt},
        {"<integer>50</integer>", std::nullopt},
        {"<integer>100</integer>", std::nullopt},
        {"<real>0.05</real>", std::nullopt},
        {"<integer>0</integer>", std::nullopt},  // a down core
        {"<integer>-1398</integer>", std::nullopt},
        {"<string>nan</string>", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        const auto snapshot =
            parsed(sample(std::string("<key>processor</key><dict><key>clusters</key><array><dict><key>freq_hz</key>") +
                          c.value + "</dict></array></dict><key>gpu</key><dict><key>freq</key>" + c.value + "</dict>"));
        expectReading(snapshot.averageCPUFrequencyGHz, c.ghz);
        expectReading(snapshot.averageGPUFrequencyGHz, c.ghz);
    }
}

TEST(PowermetricsParserClassification, PowerIsPositiveMilliwatts)
{
    struct Case {
        const char* value;
        std::optional<double> watts;
    };
    const Case cases[] = {
        {"<integer>4500</integer>", 4.5},
        {"<real>0.5</real>", 0.0005},
        {"<integer>0</integer>", std::nullopt},
        {"<real>-3</real>", std::nullopt},
        // libplist hands integers back unsigned; read unsigned this would be
        // 1.8e16 W.
        {"<integer>-4500</integer>", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        const auto snapshot = parsed(sample(std::string("<key>processor</key><dict><key>cpu_power</key>") + c.value +
                                            "<key>gpu_power</key>" + c.value + "</dict>"));
        expectReading(snapshot.cpuPowerWatts, c.watts);
        expectReading(snapshot.gpuPowerWatts, c.watts);
    }
}

TEST(PowermetricsParserClassification, NegativeIntegersAreSigned)
{
    // -20 read unsigned would be a huge frequency (Hz branch) and a power.
    const auto snapshot =
        parsed(sample("<key>processor</key><dict>"
                      "<key>cpu_power</key><integer>-20</integer>"
                      "<key>cpu_freq_hz</key><integer>-20</integer>"
                      "<key>cpu_temp</key><integer>-20</integer>"
                      "<key>gpu_temp</key><integer>45</integer>"
                      "</dict>"));
    EXPECT_FALSE(snapshot.cpuPowerWatts);
    EXPECT_FALSE(snapshot.averageCPUFrequencyGHz);
    EXPECT_FALSE(snapshot.averageCPUTemperatureC);
    expectNear(snapshot.socTemperatureC, 45);
}

TEST(PowermetricsParserClassification, IntegersFromTwoToTheSixtyThreeStayPositive)
{
    // 2^63 and 2^64 - 1 mW: read as signed they would be negative and dropped.
    const auto snapshot =
        parsed(sample("<key>processor</key><dict>"
                      "<key>cpu_power</key><integer>9223372036854775808</integer>"
                      "<key>gpu_power</key><integer>18446744073709551615</integer>"
                      "</dict>"));
    expectNear(snapshot.cpuPowerWatts, 9223372036854775808.0 / 1000);
    expectNear(snapshot.gpuPowerWatts, 18446744073709551615.0 / 1000);
}

TEST(PowermetricsParserClassification, TemperatureBoundsAndLists)
{
    const auto snapshot =
        parsed(sample("<key>smc</key><dict>"
                      "<key>cpu_temp_a</key><real>10</real>"
                      "<key>cpu_temp_b</key><real>130</real>"
                      "<key>cpu_temp_c</key><real>9.99</real>"
                      "<key>cpu_temp_d</key><real>130.01</real>"
                      "<key>gpu_temperature</key><real>50</real>"
                      "<key>soc_die</key><real>60</real>"
                      "<key>package_temp</key><real>80</real>"
                      "</dict>"));
    expectNear(snapshot.averageCPUTemperatureC, 70);  // 10 and 130
    expectNear(snapshot.averageGPUTemperatureC, 50);
    expectNear(snapshot.socTemperatureC, 70);  // soc_die 60 and package_temp 80
}

TEST(PowermetricsParserClassification, SocTemperatureFallsBackToAllTemperatures)
{
    const auto snapshot =
        parsed(sample("<key>cpu_temp</key><real>40</real>"
                      "<key>gpu_temp</key><real>60</real>"
                      "<key>ambient_temp</key><real>20</real>"));
    expectNear(snapshot.socTemperatureC, 40);
    expectNear(snapshot.averageCPUTemperatureC, 40);
    expectNear(snapshot.averageGPUTemperatureC, 60);
}

TEST(PowermetricsParserClassification, TextAndBooleanReadings)
{
    const auto snapshot =
        parsed(sample("<key>gpu_freq</key><string>1,5 GHz</string>"
                      "<key>cpu_temp</key><string> 42</string>"
                      "<key>cpu_die_temp</key><string>n/a</string>"
                      "<key>gpu</key><dict><key>name</key><string>GPU Clock</string>"
                      "<key>value</key><true/><key>unit</key><string>GHz</string></dict>"));
    // "1,5 GHz" reads 1.5 and the record's boolean true reads 1 (gpu.gpu-clock.ghz).
    expectNear(snapshot.averageGPUFrequencyGHz, 1.25);
    // " 42" reads 42 after its blank; "n/a" reads nothing.
    expectNear(snapshot.averageCPUTemperatureC, 42);
}

TEST(PowermetricsParserClassification, ThermalPressureIsTheFirstText)
{
    const std::string nominal = sample(
        "<key>thermal_level</key><integer>2</integer>"
        "<key>thermal_pressure</key><string> Nominal</string>"
        "<key>thermal_note</key><string>other</string>");
    const std::string heavy = sample("<key>thermal_pressure</key><string>Heavy</string>");
    EXPECT_EQ(parsed(nominal).thermalPressure, " Nominal");  // unchanged, not trimmed
    EXPECT_EQ(parsed(withNul(nominal) + heavy).thermalPressure, " Nominal");
    EXPECT_EQ(parsedLast(withNul(nominal) + heavy).thermalPressure, "Heavy");
}

TEST(PowermetricsParserClassification, SamplesAverageByReading)
{
    const std::string first = sample(
        "<key>processor</key><dict><key>cpu_power</key><real>1000</real>"
        "<key>clusters</key><array><dict><key>freq_hz</key><real>1e9</real></dict>"
        "</array></dict>");
    const std::string second = sample(
        "<key>processor</key><dict><key>cpu_power</key><real>2000</real>"
        "<key>ane_cpu_power</key><real>3000</real></dict>"
        "<key>cpu_clusters</key><array><dict><key>freq_hz</key><real>3e9</real>"
        "</dict><dict><key>freq_hz</key><real>2e9</real></dict></array>");
    const auto all = parsed(withNul(first) + withNul(second));
    expectNear(all.cpuPowerWatts, 2.0);           // (1 + 2 + 3) / 3: each reading weighs the same
    expectNear(all.averageCPUFrequencyGHz, 2.0);  // (1 + 3 + 2) / 3
    expectNear(parsedLast(withNul(first) + withNul(second)).cpuPowerWatts, 2.5);
}

// --- Sensor records (labelled entries) ---------------------------------------

TEST(PowermetricsParserRecords, NamedRecordGetsItsOwnKeyPath)
{
    // sensors[2] becomes "sensors[2].cpu-die.celsius": a CPU and a SoC
    // temperature. Its own members follow, but "sensors[2].value" is no
    // temperature key, so 55.5 counts once per list.
    const auto snapshot =
        parsed(sample("<key>sensors</key><array><dict/><dict/>"
                      "<dict><key>name</key><string>CPU Die</string>"
                      "<key>value</key><string>55.5</string>"
                      "<key>unit</key><string>\u00b0C</string></dict></array>"));
    expectNear(snapshot.averageCPUTemperatureC, 55.5);
    expectNear(snapshot.socTemperatureC, 55.5);
    EXPECT_FALSE(snapshot.averageGPUTemperatureC);
}

TEST(PowermetricsParserRecords, UnnamedRecordsGetATemperatureLabelFromTheirPathAndUnit)
{
    // "gpu.gpu-temperature.celsius"
    expectNear(parsed(sample("<key>gpu</key><dict><key>value</key><integer>48</integer>"
                             "<key>units</key><string>C</string></dict>"))
                   .averageGPUTemperatureC,
               48);
    // "percent" holds a "c": the record under "cpu" reads as a CPU temperature of 10.
    expectNear(parsed(sample("<key>cpu</key><dict><key>value</key><integer>10</integer>"
                             "<key>unit</key><string>percent</string></dict>"))
                   .averageCPUTemperatureC,
               10);
    // No unit: no inferred label, no entry.
    EXPECT_FALSE(
        parsed(sample("<key>gpu</key><dict><key>value</key><integer>48</integer></dict>")).averageGPUTemperatureC);
}

TEST(PowermetricsParserRecords, LabelsAreSluggedAndUnitsNormalised)
{
    // "E Core" and "P\u2014Core  #1" slug to "e-core" and "p-core-1", which name CPU temperatures.
    const auto cores =
        parsed(sample("<key>sensors</key><array>"
                      "<dict><key>label</key><string>  E Core\n</string>"
                      "<key>reading</key><real>40</real><key>unit</key><string>degC</string></dict>"
                      "<dict><key>title</key><string>P\u2014Core  #1</string>"
                      "<key>temp</key><real>60</real><key>units</key><string>\u00b0C</string></dict>"
                      "</array>"));
    expectNear(cores.averageCPUTemperatureC, 50);

    // MHz normalises to "hz": "sensors[0].gpu-clock.hz" is a GPU frequency.
    // mW normalises to "watts": "sensors[1].cpu-power.watts" is a CPU power.
    const auto units =
        parsed(sample("<key>sensors</key><array>"
                      "<dict><key>name</key><string>GPU Clock</string>"
                      "<key>value</key><integer>1200</integer><key>unit</key><string>MHz</string></dict>"
                      "<dict><key>name</key><string>CPU Power</string>"
                      "<key>power</key><integer>2500</integer><key>unit</key><string>mW</string></dict>"
                      "</array>"));
    expectNear(units.averageGPUFrequencyGHz, 1.2);
    expectNear(units.cpuPowerWatts, 2.5);
}

// Keys are lower-cased by Unicode's own rules, not a Turkish user's ('I' to 'ı').
TEST(PowermetricsParserRecords, KeysAreLowerCased)
{
    for (const UserLocaleCase& row : userLocales()) {
        SCOPED_TRACE(row.what);
        const UserLocale locale(row);
        const auto snapshot =
            parsed(sample("<key>GPU_TEMP_\u03a9</key><real>70</real>"
                          "<key>PROCESSOR</key><dict><key>CPU_POWER</key><real>1200</real></dict>"));
        expectNear(snapshot.averageGPUTemperatureC, 70);
        expectNear(snapshot.cpuPowerWatts, 1.2);
    }
}

// --- Frequency-state tables ---------------------------------------------------

TEST(PowermetricsParserFrequencyTables, ResidencyTablesAreNoCurrentFrequency)
{
    // A cluster at 2 GHz whose state table lists 600 and 3228 MHz steps with
    // their residency, and a GPU at 1 GHz whose requested_freq table holds a
    // residency of 33543749 ns under a path with "freq" in it.
    const auto snapshot =
        parsed(sample("<key>processor</key><dict><key>clusters</key><array><dict>"
                      "<key>name</key><string>P-Cluster</string><key>freq_hz</key><real>2e9</real>"
                      "<key>dvfm_states</key><array>"
                      "<dict><key>freq</key><integer>600</integer><key>used_ns</key><integer>5</integer></dict>"
                      "<dict><key>freq</key><integer>3228</integer><key>used_ratio</key><real>0.5</real></dict>"
                      "</array></dict></array></dict>"
                      "<key>gpu</key><dict><key>freq_hz</key><real>1000</real>"
                      "<key>requested_freq</key><array>"
                      "<dict><key>freq</key><integer>720</integer><key>used_ns</key><integer>33543749</integer>"
                      "<key>used_ratio</key><real>0.5</real></dict></array>"
                      "<key>freq_ratio</key><real>0.5</real>"
                      "<key>freq_residency_ns</key><integer>1500</integer>"
                      "</dict>"));
    expectNear(snapshot.averageCPUFrequencyGHz, 2.0);
    expectNear(snapshot.averageGPUFrequencyGHz, 1.0);
}

TEST(PowermetricsParserFrequencyTables, FrequencyListsWithoutResidencyStillCount)
{
    // Elements without a residency, and plain arrays of frequencies, are read.
    const auto snapshot =
        parsed(sample("<key>gpu</key><dict><key>freqs_mhz</key><array>"
                      "<integer>1000</integer><integer>2000</integer></array>"
                      "<key>clock_states</key><array><dict><key>clock</key><integer>3000</integer>"
                      "</dict></array></dict>"));
    expectNear(snapshot.averageGPUFrequencyGHz, 2.0);
}

// --- Robustness -------------------------------------------------------------

TEST(PowermetricsParserRobustness, GarbageAndMutatedCapturesNeverCrash)
{
    std::mt19937 random(20240611);
    const std::string capture = readFixture("m4-pro-mac16-8-gpu-5-samples.plist");
    const std::string small = sample(
        "<key>processor</key><dict><key>cpu_power</key><real>4500</real>"
        "<key>clusters</key><array><dict><key>freq_hz</key><real>1e9</real>"
        "</dict></array></dict><key>thermal_pressure</key><string>Nominal</string>");
    std::uniform_int_distribution<int> byte(0, 255);
    int parsedCount = 0;
    for (int round = 0; round < 1500; ++round) {
        std::string data;
        switch (round % 3) {
        case 0: {  // random bytes, NULs included
            data.resize(std::uniform_int_distribution<std::size_t>(0, 256)(random));
            for (char& c : data) {
                c = static_cast<char>(byte(random));
            }
            break;
        }
        case 1: {  // a valid sample with a few bytes changed
            data = small;
            for (int flips = 0; flips < 4; ++flips) {
                data[std::uniform_int_distribution<std::size_t>(0, data.size() - 1)(random)] =
                    static_cast<char>(byte(random));
            }
            break;
        }
        case 2: {  // a window of the real capture, with one byte changed
            const std::size_t begin = std::uniform_int_distribution<std::size_t>(0, capture.size() - 1)(random);
            data = capture.substr(begin, 4096);
            data[std::uniform_int_distribution<std::size_t>(0, data.size() - 1)(random)] =
                static_cast<char>(byte(random));
            break;
        }
        }
        const auto all = PowermetricsParser().parse(data);
        const auto last = PowermetricsParser().parseLast(data);
        parsedCount += all.has_value() ? 1 : 0;
        parsedCount += last.has_value() ? 1 : 0;
    }
    // Most mutations of a valid sample still decode; the walk ran on them.
    EXPECT_GT(parsedCount, 0);
}

TEST(PowermetricsParserRobustness, NestingBeyondTheLimitIsADecodingError)
{
    // The root dictionary is one level; "gpu" adds `arrays` more around the
    // record's dictionary.
    const auto nested = [](int arrays) {
        std::string members = "<key>gpu</key>";
        for (int i = 0; i < arrays; ++i) {
            members += "<array>";
        }
        members += "<dict><key>freq</key><integer>1398</integer></dict>";
        for (int i = 0; i < arrays; ++i) {
            members += "</array>";
        }
        return sample(members);
    };
    expectNear(parsed(nested(62)).averageGPUFrequencyGHz, 1.398);
    expectNear(parsedLast(nested(62)).averageGPUFrequencyGHz, 1.398);
    // One level more, and far more (2.6 MB, which would overflow the stack
    // inside the decoder).
    for (const int arrays : {63, 175000}) {
        SCOPED_TRACE(arrays);
        EXPECT_TRUE(isDecodingError(PowermetricsParser().parse(nested(arrays))));
        EXPECT_TRUE(isDecodingError(PowermetricsParser().parseLast(nested(arrays))));
        EXPECT_TRUE(isDecodingError(PowermetricsParser().parse(withNul(sample("")) + nested(arrays))));
    }
}

TEST(PowermetricsParserDecoding, OnlyWholeDocumentsDecode)
{
    const std::string whole = sample("<key>gpu</key><dict><key>freq_hz</key><real>700</real></dict>");
    const std::string cutEnd = whole.substr(0, whole.rfind("</plist>"));
    for (const std::string& piece : {cutEnd, whole + "garbage", whole + whole}) {
        SCOPED_TRACE(piece);
        EXPECT_TRUE(isDecodingError(PowermetricsParser().parse(piece)));
        EXPECT_TRUE(isDecodingError(PowermetricsParser().parseLast(piece)));
    }
    expectNear(parsed(whole + "\n\n").averageGPUFrequencyGHz, 0.7);
}

TEST(PowermetricsParserCaptures, EveryRealCaptureParses)
{
    int captures = 0;
    for (const auto& entry : std::filesystem::directory_iterator(fixturesDir)) {
        SCOPED_TRACE(entry.path().string());
        const std::string capture = readFixture(entry.path().filename().string());
        EXPECT_TRUE(PowermetricsParser().parse(capture).has_value());
        EXPECT_TRUE(PowermetricsParser().parseLast(capture).has_value());
        ++captures;
    }
    EXPECT_GE(captures, 2);
}

}  // namespace
