// The idle dashboard's CPU, state by state, on the window system the
// environment names (scripts/bench-dashboard runs it on Xvfb): the main
// window's content over the application model on the tests' fakes, which
// takes one sample a second as the monitor loop does, its readings changing
// from sample to sample. After a settling second, the process's CPU time
// (user and system) over the measured seconds, as a share of one core.
//
//   DashboardIdleCpu [seconds per state]      (default: 20)
//
// The states: the dashboard with privileged telemetry (every card live), the
// dashboard without it (the dimmed cards and their badges), the approval
// panel, the waiting panel (its spinner turning) and the authorization card.

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>

#include "../../tests/session/AppModelRig.h"
#include "ModelFaces.h"
#include "dashboard/ContentView.h"

namespace {

double processCpuSeconds()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& time) { return double(time.tv_sec) + double(time.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Runs the event loop for the time, the model taking a sample each second.
void runFor(std::chrono::milliseconds duration, const std::function<void()>& everySecond)
{
    QEventLoop loop;
    QTimer second;
    QObject::connect(&second, &QTimer::timeout, everySecond);
    second.start(1000);
    QTimer::singleShot(duration, &loop, &QEventLoop::quit);
    loop.exec();
}

struct State {
    const char* name;
    // Brings the shown dashboard into the state; the snapshot of each tick.
    std::function<void(AppModel&, ContentView&, AppModelRig&)> enter;
    std::function<SensorSnapshot(int tick)> snapshot;
};

SensorSnapshot privileged(int tick)
{
    SensorSnapshot snapshot =
        Snapshots::loaded(3.0 + (tick % 7) * 0.01, 2.0 + (tick % 5) * 0.01, 1.2 + (tick % 3) * 0.01);
    snapshot.cpuPowerWatts = 15.0 + (tick % 11) * 0.37;
    snapshot.gpuPowerWatts = 8.0 + (tick % 13) * 0.21;
    snapshot.temperatures.pCoreAvg = 70.0 + tick % 9;
    return snapshot;
}

SensorSnapshot unprivileged(int tick)
{
    // What a machine without the daemon or the fallback sampler reads: the
    // modelled temperatures, no power and no clusters.
    SensorSnapshot snapshot;
    snapshot.temperatures = TemperatureReading{.eCoreAvg = 40.0 + tick % 5,
                                               .pCoreAvg = 48.0 + tick % 7,
                                               .gpuAvg = 39.0 + tick % 3,
                                               .packageTemp = 46.0 + tick % 4};
    return snapshot;
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    const int seconds = argc > 1 ? std::max(2, std::atoi(argv[1])) : 20;
    using telemox::SensorAccessState;
    const State states[] = {
        {"dashboard, privileged telemetry", [](AppModel&, ContentView&, AppModelRig&) {}, privileged},
        {"dashboard, dimmed cards", [](AppModel&, ContentView&, AppModelRig&) {}, unprivileged},
        {"approval panel",
         [](AppModel& model, ContentView&, AppModelRig&) {
             model.applySensorAccessState(SensorAccessState::requiresApproval());
         },
         unprivileged},
        {"waiting panel (spinner)", [](AppModel&, ContentView& view, AppModelRig&) { view.grantAuthorization(); },
         unprivileged},
        {"authorization card", {}, {}},
    };
    std::printf("%-36s %s\n", "state", "CPU, share of one core");
    for (const State& state : states) {
        AppModelRig rig;
        AppModel& model = rig.make();
        model.startMonitoring();
        int tick = 0;
        const auto sample = [&] {
            if (state.snapshot) {
                rig.worker->setSnapshot(state.snapshot(++tick));
                AppModelTestAccess::runMonitorTick(model);
            }
        };
        if (!state.snapshot) {
            // No sample ever came and access was refused.
            model.applySensorAccessState(SensorAccessState::unavailable("Sensor authorization was canceled."));
        }
        sample();
        auto view = std::make_unique<ContentView>(dashboardFaces(model), DashboardServices{});
        view->resize(1220, 880);
        view->show();
        if (state.enter) {
            state.enter(model, *view, rig);
        }
        runFor(std::chrono::seconds(1), sample);
        const double before = processCpuSeconds();
        QElapsedTimer wall;
        wall.start();
        runFor(std::chrono::seconds(seconds), sample);
        const double share = (processCpuSeconds() - before) / (double(wall.elapsed()) / 1000.0);
        std::printf("%-36s %.2f %% (main area %d)\n", state.name, share * 100, int(view->mainArea()));
        std::fflush(stdout);
    }
    return 0;
}
