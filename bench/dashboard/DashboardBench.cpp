// The dashboard's cost on the GUI thread for one new sample while the model
// holds its full 600 live samples (goal: below 2 ms in a release build):
//   - the monitor tick alone, without any window (the model's own share);
//   - the same tick with the dashboard shown: its in-place updates, the
//     layout they ask for and the repaint of what changed, as the event loop
//     does it (offscreen);
//   - the same with a repaint of the whole window, the worst case.
// The dashboard's share is the difference to the bare tick. It includes
// the live charts' series and replots, whose own cost LiveChartsBench
// measures.

#include <benchmark/benchmark.h>

#include <QApplication>

#include "OffscreenApplication.h"

#include <memory>

#include "../../tests/session/AppModelRig.h"
#include "ModelFaces.h"
#include "dashboard/ContentView.h"

namespace {

// A model on fakes with 600 live samples whose readings change every tick.
class FullModel {
public:
    FullModel()
    {
        offscreenApplication();
        model_ = &rig_.make();
        model_->startMonitoring();
        for (int i = 0; i < 600; ++i) {
            tick();
        }
    }

    void tick()
    {
        ++count_;
        SensorSnapshot snapshot = Snapshots::loaded(3.0 + (count_ % 7) * 0.01, 2.0 + (count_ % 5) * 0.01);
        snapshot.cpuPowerWatts = 15.0 + (count_ % 11) * 0.37;
        snapshot.gpuPowerWatts = 8.0 + (count_ % 13) * 0.21;
        snapshot.neUnitStates = {count_ % 2 == 0, true};
        rig_.worker->setSnapshot(std::move(snapshot));
        AppModelTestAccess::runMonitorTick(*model_);
    }

    AppModel& model() { return *model_; }

private:
    AppModelRig rig_;
    AppModel* model_ = nullptr;
    int count_ = 0;
};

void BM_MonitorTickWithoutDashboard(benchmark::State& state)
{
    FullModel full;
    for ([[maybe_unused]] auto _ : state) {
        full.tick();
    }
    state.counters["samples"] = double(full.model().telemetry().samples().size());
}
BENCHMARK(BM_MonitorTickWithoutDashboard)->Unit(benchmark::kMicrosecond);

// The dashboard shown over a full model.
class ShownDashboard {
public:
    ShownDashboard()
        : view_(dashboardFaces(full_.model()), DashboardServices{})
    {
        view_.resize(1220, 880);
        view_.show();
        QCoreApplication::processEvents();
    }
    FullModel& model() { return full_; }
    ContentView& view() { return view_; }

private:
    FullModel full_;
    ContentView view_;
};

void BM_DashboardRefresh(benchmark::State& state)
{
    ShownDashboard shown;
    for ([[maybe_unused]] auto _ : state) {
        shown.model().tick();
        QCoreApplication::processEvents();
    }
    state.counters["samples"] = double(shown.model().model().telemetry().samples().size());
}
BENCHMARK(BM_DashboardRefresh)->Unit(benchmark::kMicrosecond);

void BM_DashboardRefreshWithFullRepaint(benchmark::State& state)
{
    ShownDashboard shown;
    for ([[maybe_unused]] auto _ : state) {
        shown.model().tick();
        QCoreApplication::processEvents();
        shown.view().repaint();
    }
}
BENCHMARK(BM_DashboardRefreshWithFullRepaint)->Unit(benchmark::kMicrosecond);

}  // namespace
