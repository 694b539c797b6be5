#pragma once

// The dashboard's faces over a real application model, as the window table
// gives them: its state objects, and the model itself for the commands.

#include "dashboard/ContentView.h"
#include "session/AppModel.h"

inline DashboardFaces dashboardFaces(AppModel& model)
{
    return DashboardFaces{model.telemetry(), model.tests(), model, model.access(), model, model.report(), model};
}
