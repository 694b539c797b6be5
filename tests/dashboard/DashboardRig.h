#pragma once

// The dashboard over a real application model on fakes and virtual time
// (AppModelRig), its services recorded: the windows it opens, the dismissed
// build, the memory purges.

#include <QString>
#include <QStringList>

#include <memory>
#include <utility>

#include "../session/AppModelRig.h"
#include "ModelFaces.h"
#include "dashboard/ContentView.h"

struct DashboardRig {
    // The model, monitoring.
    AppModel& makeModel()
    {
        AppModel& model = rig.make();
        model.startMonitoring();
        return model;
    }

    // The dashboard with its services recorded.
    std::unique_ptr<ContentView> makeDashboard(AppModel& model)
    {
        DashboardServices services{
            .openWindow = [this](const QString& identifier) { opened.append(identifier); },
            .currentBuild = QStringLiteral("42"),
            .dismissedBuild = [this] { return dismissedBuild; },
            .setDismissedBuild = [this](const QString& build) { dismissedBuild = build; },
            .purgeMemory = [this] { ++purges; },
        };
        auto view = std::make_unique<ContentView>(dashboardFaces(model), std::move(services));
        view->resize(1220, 880);
        return view;
    }

    // One monitor tick with the snapshot (privileged values by default).
    void tick(AppModel& model, SensorSnapshot snapshot = Snapshots::loaded())
    {
        rig.worker->setSnapshot(std::move(snapshot));
        AppModelTestAccess::runMonitorTick(model);
    }

    AppModelRig rig;
    QStringList opened;
    QString dismissedBuild;
    int purges = 0;
};
