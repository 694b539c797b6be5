// The application model as the live charts' sample source, on fakes and
// virtual time: each monitor tick is one change with the model's samples.

#include <gtest/gtest.h>

#include "AppModelRig.h"
#include "dashboard/TelemetrySampleSource.h"

using namespace std::chrono_literals;

namespace {

TEST(AppModelSampleSource, EachMonitorTickIsAChangeWithTheModelsSamples)
{
    AppModelRig rig;
    AppModel& model = rig.make();
    AppModelSampleSource source(model);
    int changes = 0;
    QObject::connect(&source, &LiveSampleSource::changed, [&changes] { ++changes; });
    rig.worker->setSnapshot(Snapshots::loaded());
    model.startMonitoring();
    rig.scheduler.advance(3s);
    ASSERT_FALSE(model.samples().empty());
    EXPECT_GE(changes, int(model.samples().size()));
    EXPECT_EQ(source.samples().data(), model.samples().data());
    EXPECT_EQ(source.samples().size(), model.samples().size());
    EXPECT_EQ(source.liveSystemDelta(), model.liveSystemDelta());
    EXPECT_EQ(source.gpuCoreCount(), model.systemMonitor().profile().gpuCoreCount);
    EXPECT_EQ(source.gpuClusterCount(), model.systemMonitor().profile().gpuClusterCount);
}

}  // namespace
