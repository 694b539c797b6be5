#pragma once

// The main window's content: the identity header and, below it, exactly one
// of the approval panel, the sensor waiting panel, the authorization card,
// the first-data placeholder or the live dashboard (banner, the access
// card's failure line, test control row, metric cards, live charts). Why
// privileged access failed shows on the authorization card, or on the
// dashboard above the control row that offers Grant Authorization again. A toolbar row carries the History button and
// the power indicator.
//
// It observes the session through four faces (live telemetry, test control,
// sensor access, the current report) and updates its parts in place on
// their change signals; nothing is rebuilt per sample. Its own view state is the
// access panels' two flags and the thermal state that refused the last
// Start. Its reactions (report opened on showReport, access-panel resets,
// refresh on activation) fire on changes only, never for the value first
// seen. The shell floats the main window while a test runs (KelvaneApp).

#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

#include "dashboard/AccessPanelState.h"
#include "dashboard/DashboardPresenter.h"
#include "dashboard/IdentityHeaderPresenter.h"
#include "dashboard/ValueWatch.h"

class AccessFailureLine;
class ApprovalPanel;
class CurrentReport;
class AuthorizationCard;
class FirstDataPlaceholder;
class IdentityHeaderView;
class InlineButton;
class LiveChartsGrid;
class LiveTelemetry;
class MetricCardsView;
class PowerIndicatorView;

class QStackedWidget;
class ReportCommands;
class SensorAccess;
class SensorAccessCommands;
class SensorIssuesBanner;
class TestCommands;
class TestControl;
class TestControlRow;

// The faces of the session the dashboard reads and drives; they outlive it.
struct DashboardFaces {
    const LiveTelemetry& telemetry;
    const TestControl& tests;
    TestCommands& testCommands;
    const SensorAccess& access;
    SensorAccessCommands& accessCommands;
    const CurrentReport& report;
    ReportCommands& reportCommands;
};

// What the dashboard reaches outside the session.
struct DashboardServices {
    // Opens a utility window by identifier ("report", "history",
    // "debug-data", "sensor-report").
    std::function<void(const QString& identifier)> openWindow;
    // The running build ("CFBundleVersion"; empty when the bundle has none).
    QString currentBuild;
    // The user default "sensorIssuesDismissedBuild".
    std::function<QString()> dismissedBuild;
    std::function<void(const QString&)> setDismissedBuild;
    // "Purge RAM".
    std::function<void()> purgeMemory;
    // The identity header; computed from the telemetry's profile, the catalogue
    // and the disk when absent.
    std::optional<IdentityHeader> identityHeader;
    // The Mac model catalogue; the main bundle's (MacModelEntry::lookup) when empty.
    std::function<std::optional<MacModelEntry>(const QString& model)> modelLookup;
};

class ContentView : public QWidget {
    Q_OBJECT

public:
    // How many of the newest samples the live charts use.
    static constexpr int chartSamplesLimit = 300;

    ContentView(DashboardFaces faces, DashboardServices services, QWidget* parent = nullptr);
    ~ContentView() override;

    MainArea mainArea() const { return mainArea_; }
    const AccessPanelState& accessPanelState() const { return accessPanel_; }
    const std::optional<QString>& blockedThermalState() const { return blockedThermalState_; }

    // The actions of the buttons.
    void grantAuthorization();
    void openSystemSettings();
    // The Start button's thermal gate: starts the test only at "Stable".
    void startStressTest();
    void dismissSensorIssues();

    // The parts, for tests and the screenshots.
    TestControlRow* testControlRow() const { return controlRow_; }
    MetricCardsView* metricCards() const { return cards_; }
    SensorIssuesBanner* sensorIssuesBanner() const { return banner_; }
    ApprovalPanel* approvalPanel() const { return approval_; }
    AuthorizationCard* authorizationCard() const { return authorization_; }
    // The access card's failure line on the dashboard, above the control row.
    AccessFailureLine* accessFailureLine() const { return accessFailure_; }
    FirstDataPlaceholder* firstDataPlaceholder() const { return placeholder_; }
    IdentityHeaderView* identityHeader() const { return header_; }
    PowerIndicatorView* powerIndicator() const { return power_; }
    InlineButton* historyButton() const { return history_; }
    LiveChartsGrid* chartsGrid() const { return charts_; }
    // The thermal alert while it is shown.
    QMessageBox* thermalAlert() const { return thermalAlert_; }

private:
    void buildLayout();
    QWidget* makeDashboardPage();
    void connectFaces();

    // Reactions to the session's changes.
    void onSamplesChanged();
    void onSensorAccessStateChanged();
    void onIsRunningChanged();
    void onShowReportChanged();
    void onApplicationStateChanged(Qt::ApplicationState state);

    // In-place updates of the parts.
    void refreshMainArea();
    void refreshControlRow();
    void refreshCards();
    void refreshBanner();
    void refreshPower();
    void setBlockedThermalState(std::optional<QString> state);

    DashboardFaces faces_;
    DashboardServices services_;

    // View state.
    AccessPanelState accessPanel_;
    std::optional<QString> blockedThermalState_;
    MainArea mainArea_ = MainArea::starting;

    // Watched values: reactions run on changes only.
    ValueWatch<bool> privilegedTelemetryWatch_;
    ValueWatch<telemox::SensorAccessState> accessStateWatch_;
    ValueWatch<bool> showReportWatch_;
    ValueWatch<Qt::ApplicationState> applicationStateWatch_;

    IdentityHeaderView* header_ = nullptr;
    InlineButton* history_ = nullptr;
    PowerIndicatorView* power_ = nullptr;
    QStackedWidget* pages_ = nullptr;
    ApprovalPanel* approval_ = nullptr;
    AuthorizationCard* authorization_ = nullptr;
    FirstDataPlaceholder* placeholder_ = nullptr;
    SensorIssuesBanner* banner_ = nullptr;
    AccessFailureLine* accessFailure_ = nullptr;
    TestControlRow* controlRow_ = nullptr;
    MetricCardsView* cards_ = nullptr;
    QWidget* chartsBlock_ = nullptr;
    LiveChartsGrid* charts_ = nullptr;
    QPointer<QMessageBox> thermalAlert_;
};
