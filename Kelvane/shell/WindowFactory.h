#pragma once

// Every window and window content of the application is made here, from one
// table. A window built by a later part of the application replaces its
// placeholder in WindowFactory.cpp and nowhere else:
//
//   utility windows (opened by identifier through the WindowRouter)
//     "debug-data"     "Raw Telemetry"   680 × 600   DebugDataView
//     "sensor-report"  "Sensor Report"   620 × 560   SensorReportView (fixed size)
//     "history"        "Test History"    560 × 400   HistoryView over the stored tests, read again
//                                                    whenever the open window is brought forward
//     "report"         "Test Report"    1100 × 700   ReportView of AppModel's report, rebuilt when
//                                                    it changes ("No report data available." without one)
//     "report" + key   the report's own title        ReportView of the stored test whose file is
//                      1100 × 700, at least 900 × 600 the key (storedReportKey); no window when the
//                                                    file cannot be read
//     "settings"       "Settings"        520 wide    SettingsView (Updates and About tabs)
//   main window content (chosen by KelvaneApp::gatedMainContent())
//     makeDashboard()              ContentView, at least 1100 × 775
//     makeUnsupportedChipScreen()  UnsupportedChipView, 600 × 560
//     makeRequiredUpdateScreen()   RequiredUpdateView
//   makeMenuBarPanel()             MenuBarView, the popup of the menu-bar extra
//   saveSensorDump()               the "Dump All Sensors" command's action
//
// Every maker receives the ShellContext: the one AppModel and the shell's
// services. A window sees the model only through the narrow faces it needs
// (session/faces): the state objects the model writes (live telemetry, test
// control, sensor access, the current report), which the window reads and
// follows, and the command interfaces the model implements (the test's,
// sensor access's and the report's commands, the sensor diagnostics). The
// maker hands them over from the model; a window owns nothing but its own
// state.

#include <QSize>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "Platform/Scheduler.h"
#include "common/LogSink.h"
#include "common/MacModelEntry.h"
#include "history/TestHistoryStore.h"

class AppModel;
class QSettings;
class SelfUpdater;
struct SensorDiagnosticsServices;
class UpdateGatePort;
class UpdateServices;
class WindowRouter;
class WebClient;
namespace platform {
class Clock;
class SavePanel;
class Workspace;
}  // namespace platform

// What the history and report windows reach beyond the model. Pointers are
// not owned and outlive the windows (the entry's own services do).
struct ReportWindowServices {
    // The stored tests: the store the model saves recorded tests to. Without
    // one there is no history window and no stored report opens.
    std::optional<TestHistoryStore> historyStore;
    WebClient* webClient = nullptr;            // the score check and publication
    QUrl webServiceBaseURL;                    // the build's (WebService::baseURL()) when empty
    platform::Workspace* workspace = nullptr;  // opens the published score's page
    platform::SavePanel* savePanel = nullptr;  // the PDF and CSV exports
    const platform::Clock* clock = nullptr;    // the exported files' names
    LogSink log;                               // the history's deletion lines, failed exports
    // Takes http addresses on the loopback interface from the score service
    // (tests against a local server); never set by the application.
    bool allowLoopbackHTTPForTesting = false;
};

// What a window can reach of the application.
struct ShellContext {
    AppModel& model;
    WindowRouter& router;        // open windows by identifier; openSettings(tab)
    UpdateGatePort& updateGate;  // whether an update is required
    SelfUpdater& updater;        // the self-update framework
    UpdateServices& updates;     // the update module's windows and settings tab
    platform::Scheduler& scheduler;
    std::function<void()> quit;                                // the one quit path: stops all work, then terminates
    std::function<void(std::chrono::milliseconds)> quitAfter;  // the same, after a delay
    // The user defaults (the dismissed build of the missing-sensors banner).
    QSettings* settings = nullptr;
    // The running build ("CFBundleVersion"; empty when the bundle has none).
    QString build;
    // "Purge RAM": the memory purge's root program, off the GUI thread.
    std::function<void()> purgeMemory;
    // The sensor diagnostics' services; none: their windows are placeholders
    // and "Dump All Sensors" does nothing.
    const SensorDiagnosticsServices* diagnostics = nullptr;
    // The history and report windows' stored tests, score service and exports.
    ReportWindowServices reports;
    // The Mac model catalogue by which the dashboard, the history and the
    // reports name a Mac; the main bundle's (MacModelEntry::lookup) when empty.
    std::function<std::optional<MacModelEntry>(const QString& model)> modelLookup;
};

struct WindowSpec {
    QString identifier;
    QString title;
    QSize size;  // the default size; for a fixed window, its only size
    bool fixedSize = false;
    // The window's content for a key (empty: the single window).
    std::function<QWidget*(ShellContext&, const QString& key)> makeContent;
};

namespace WindowFactory {

inline const QString mainWindowTitle = QStringLiteral("Kelvane – Stress Test: Power and Thermal Telemetry for Mac");
inline constexpr QSize mainWindowSize{1220, 880};
inline constexpr QSize dashboardMinimumSize{1100, 775};
inline constexpr QSize unsupportedChipSize{600, 560};

// The utility windows, in the order above.
const std::vector<WindowSpec>& utilityWindows();
const WindowSpec* find(const QString& identifier);
// A top-level window for the identifier with its title, size and content;
// null for an unknown identifier.
// A content that sets a window title of its own replaces the table's title;
// the window opens centred on the screen.
QWidget* makeWindow(ShellContext& context, const QString& identifier, const QString& key);

// The key of a stored test's report window: the file's absolute, normalised
// path, so two tests of one chip started in the same minute open two windows.
QString storedReportKey(const std::filesystem::path& file);

QWidget* makeDashboard(ShellContext& context);
QWidget* makeUnsupportedChipScreen(ShellContext& context);
QWidget* makeRequiredUpdateScreen(ShellContext& context);
QWidget* makeMenuBarPanel(ShellContext& context);
void saveSensorDump(ShellContext& context);

}  // namespace WindowFactory
