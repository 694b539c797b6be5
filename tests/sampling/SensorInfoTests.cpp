/*
 * Checks how the sources of the sensor readings are recorded and how a report turns them into
 * diagnostics. makeSensorInfo() takes an SMC description, a source name and a raw sample, and
 * keeps the key names of the sample and of its processor dictionary in code point order. A
 * report's sensorDiagnostics() names the readings that its samples lack and adds the recorded
 * sources once sensorInfo is set. The tests use hand-made values and need no sensor hardware.
 */
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "model/ReportData.h"
#include "sampling/SensorInfoBuilder.h"
#include "QStringPrinter.h"

namespace {

// The empty "clusters" list is deliberate: key names are recorded whatever their values hold, so
// it must still show up among the processor keys.
QVariantMap rawSample()
{
    return QVariantMap{
        {"thermal_pressure", "Nominal"},
        {"processor", QVariantMap{{"clusters", QVariantList{}}, {"cpu_power", 1200}, {"ane_power", 10}}},
        {"gpu", QVariantMap{{"freq_hz", 1398}}},
    };
}

// std::nullopt stands for a reading that was not taken, which differs from 0.
MetricSample sampleWith(std::optional<double> cpuPower, std::optional<double> gpuTemperature)
{
    return MetricSample{.cpuPowerWatts = cpuPower, .temperatures = TemperatureReading{.gpuAvg = gpuTemperature}};
}

}  // namespace

TEST(SensorInfoTest, RecordsTheSourcesAndSortedEntryNames)
{
    const SensorInfo none = makeSensorInfo(std::nullopt, QStringLiteral("none"), std::nullopt);
    EXPECT_EQ(none.smc, "unavailable");
    EXPECT_EQ(none.powermetrics, "none");
    EXPECT_TRUE(none.processorKeys.isEmpty());
    EXPECT_TRUE(none.plistKeys.isEmpty());

    const SensorInfo full = makeSensorInfo(QStringLiteral("exact:M2 Pro"), QStringLiteral("daemon"), rawSample());
    EXPECT_EQ(full.smc, "exact:M2 Pro");
    EXPECT_EQ(full.powermetrics, "daemon");
    EXPECT_EQ(full.plistKeys, (QStringList{"gpu", "processor", "thermal_pressure"}));
    EXPECT_EQ(full.processorKeys, (QStringList{"ane_power", "clusters", "cpu_power"}));

    // With text in place of the dictionary, "processor" still counts as a top-level key but has no
    // keys of its own to list.
    QVariantMap notADictionary = rawSample();
    notADictionary.insert(QStringLiteral("processor"), QStringLiteral("text"));
    const SensorInfo flat = makeSensorInfo(QStringLiteral("none"), QStringLiteral("direct"), notADictionary);
    EXPECT_TRUE(flat.processorKeys.isEmpty());
    EXPECT_EQ(flat.plistKeys, (QStringList{"gpu", "processor", "thermal_pressure"}));
}

TEST(SensorInfoTest, SortsByCodePoints)
{
    // U+FFFD sorts before U+1F600 by code point, after it by UTF-16 code unit.
    const QString replacement = QString(QChar(0xFFFD));
    // In UTF-16 this is the pair D83D DE00, and D83D is less than FFFD, so a plain QString
    // comparison would put the emoji first.
    const QString emoji = QString::fromUcs4(U"\U0001F600");
    EXPECT_EQ(sortedByCodePoints({emoji, replacement, "b", "a", "ab", ""}),
              (QStringList{"", "a", "ab", "b", replacement, emoji}));
}

TEST(SensorInfoTest, DiagnosticsListMissingReadingsAndTheSources)
{
    // A reading is missing only if no sample has it. The CPU power and E-core temperature come
    // from the second sample and the GPU frequency from the first, which leaves six of the nine.
    ReportData report{.samples = {sampleWith(std::nullopt, std::nullopt), sampleWith(0.0, std::nullopt)}};
    report.samples[1].temperatures.eCoreAvg = 50;
    report.samples[0].gpuFrequencyGHz = 1.2;

    const QVariantMap fromHistory = report.sensorDiagnostics();
    EXPECT_EQ(fromHistory.keys(), QStringList{"missing"});
    EXPECT_EQ(fromHistory.value("missing").toStringList(),
              (QStringList{"gpu_power", "ne_power", "cpu_freq", "temp_pcore", "temp_gpu", "temp_package"}))
        << "a 0 W reading is present";

    report.sensorInfo = makeSensorInfo(QStringLiteral("probe:M2"), QStringLiteral("direct"), rawSample());
    const QVariantMap diagnostics = report.sensorDiagnostics();
    EXPECT_EQ(diagnostics.keys(), (QStringList{"missing", "plist_keys", "powermetrics", "processor_keys", "smc"}));
    EXPECT_EQ(diagnostics.value("smc").toString(), "probe:M2");
    EXPECT_EQ(diagnostics.value("powermetrics").toString(), "direct");
    EXPECT_EQ(diagnostics.value("plist_keys").toStringList(), report.sensorInfo->plistKeys);
    EXPECT_EQ(diagnostics.value("processor_keys").toStringList(), report.sensorInfo->processorKeys);

    // Texts and lists of texts only: the JSON encoder of the score upload takes it as is.
    const QJsonObject json = QJsonObject::fromVariantMap(diagnostics);
    EXPECT_TRUE(json.value("missing").isArray());
    EXPECT_TRUE(json.value("plist_keys").toArray().at(0).isString());
    EXPECT_EQ(json.value("smc").toString(), "probe:M2");

    EXPECT_EQ(ReportData{}.sensorDiagnostics().value("missing").toStringList().size(), 9)
        << "a report without samples misses all nine";
}
