// The fallback collector with its real root program, run as root (the
// application already is), the program lying in a folder whose name holds
// blanks and quotes. The program ends every process of the test build's
// powermetrics tool, which other tests run too, so these tests run alone
// (SERIAL).

#include <gtest/gtest.h>

#include <unistd.h>

#include "DirectSamplerTestPaths.h"
#include "access/DirectSensorCollector.h"
#include "FakeIoRegistry.h"
#include "FakePlatform.h"
#include "LogRecorder.h"
#include "Platform/AdminShell.h"
#include "Platform/Bundle.h"
#include "ProcessWatch.h"
#include "sampling/SensorWorker.h"
#include "TemporaryDirectory.h"
#include "QStringPrinter.h"

TEST(DirectSensorCollectorRootTest, RootLoopFeedsTheWorkerUntilStopped)
{
    if (::geteuid() != 0) {
        GTEST_SKIP() << "the root program needs root";
    }
    TemporaryDirectory folder;
    const auto programFolder = folder.path() / "sampler's \"folder\" $HOME; x";
    std::filesystem::create_directories(programFolder);
    const auto program = programFolder / "kelvane-direct-sampler";
    std::filesystem::copy_file(kDirectSamplerTestHost, program);

    platform::PkexecAdminShell shell;
    const auto locations = DirectSensorCollector::locationsFor(program, kDirectSamplerTestSamplesRoot, ::getuid());
    auto collector = std::make_shared<DirectSensorCollector>(shell, locations);
    FakeIoRegistry registry;
    FakeSysctl sysctl;
    LogRecorder log;
    SensorWorker worker(collector, registry, sysctl, platform::Bundle(folder.path() / "Kelvane.app"), log.sink());

    ASSERT_EQ(collector->start(), std::nullopt);
    ASSERT_TRUE(collector->isRunning());
    const pid_t loop = *collector->shellPID();
    EXPECT_FALSE(processHasEnded(loop));
    EXPECT_EQ(collector->outputFileURL()->parent_path(), locations.samplesDirectory);

    ASSERT_TRUE(eventually([&] {
        worker.runTick();
        return worker.snapshot().source == QStringLiteral("direct");
    }));
    const auto snapshot = worker.snapshot();
    ASSERT_TRUE(snapshot.cpuPowerWatts.has_value());
    EXPECT_GT(*snapshot.cpuPowerWatts, 0);
    EXPECT_FALSE(snapshot.clusters.empty());

    const auto output = *collector->outputFileURL();
    collector->stop();
    ASSERT_TRUE(eventually([&] { return processHasEnded(loop); }));
    EXPECT_FALSE(std::filesystem::exists(output));
    worker.runTick();
    EXPECT_EQ(worker.snapshot().source, QStringLiteral("none"));
}
