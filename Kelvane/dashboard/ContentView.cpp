/*
 * Builds the dashboard's widget tree once and then keeps it current by re-reading the session
 * faces when their signals fire. The constructor seeds the value watches, builds the layout,
 * connects the signals and runs the refreshes, in that order: the dashboard page reads a seeded
 * watch, and the refreshes use widgets the layout creates. A refresh pulls its values afresh and
 * may be repeated freely, while one-off effects such as opening the report window sit behind a
 * watch. Button clicks travel the other way, into the command faces and the service callbacks.
 */
#include "dashboard/ContentView.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "dashboard/AccessPanels.h"
#include "dashboard/IdentityHeaderView.h"
#include "dashboard/LiveChartsGrid.h"
#include "dashboard/MetricCardsView.h"
#include "dashboard/SensorIssuesBanner.h"
#include "dashboard/SensorIssuesBannerPresenter.h"
#include "dashboard/TelemetrySampleSource.h"
#include "dashboard/TestControlRow.h"
#include "session/faces/CurrentReport.h"
#include "session/faces/LiveTelemetry.h"
#include "session/faces/SensorAccess.h"
#include "session/faces/TestControl.h"
#include "ui/Divider.h"
#include "ui/Fonts.h"
#include "ui/InlineButton.h"

using telemox::SensorAccessState;

namespace {

// A page that centres its content vertically in the space below the header.
QWidget* centredPage(QWidget* content, QWidget* parent)
{
    // The two equal stretches share the spare height, which keeps the content in the middle.
    // Adding the content to the layout also makes it a child of the page, which is why callers
    // create their panels without a parent.
    auto* page = new QWidget(parent);
    auto* layout = new QVBoxLayout(page);
    layout->addStretch(1);
    layout->addWidget(content, 0, Qt::AlignHCenter);
    layout->addStretch(1);
    return page;
}

}  // namespace

ContentView::ContentView(DashboardFaces faces, DashboardServices services, QWidget* parent)
    : QWidget(parent)
    , faces_(faces)
    , services_(std::move(services))
{
    // Seeding with the present values keeps them from counting as changes later: a report flag
    // already set at construction opens no window by itself. The first watch must be filled before
    // buildLayout(), since makeDashboardPage() dereferences its last value.
    privilegedTelemetryWatch_ =
        ValueWatch<bool>(DashboardPresenter::hasPrivilegedTelemetry(faces_.telemetry.latestSample()));
    accessStateWatch_ = ValueWatch<SensorAccessState>(faces_.access.sensorAccessState());
    showReportWatch_ = ValueWatch<bool>(faces_.report.showReport());
    applicationStateWatch_ = ValueWatch<Qt::ApplicationState>(QGuiApplication::applicationState());

    buildLayout();
    connectFaces();
    // The signals tell only of later changes, so the state that already exists is pulled in once
    // by hand.
    refreshMainArea();
    refreshControlRow();
    refreshCards();
    refreshBanner();
    refreshPower();
}

// The sample source is handed this widget as its parent, while the charts hang deeper in the tree.
// Leaving both to the base destructor would tie their order to the child lists. Deleting the block
// here settles it, and Qt takes a deleted child off its parent's list, so it is not deleted twice.
ContentView::~ContentView()
{
    // The charts go before the sample source they read.
    delete chartsBlock_;
}

void ContentView::buildLayout()
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // Toolbar: History and the power indicator at the trailing end.
    auto* toolbar = new QHBoxLayout;
    toolbar->setContentsMargins(8, 6, 18, 0);
    toolbar->setSpacing(14);
    toolbar->addStretch(1);
    history_ = new InlineButton(QStringLiteral("History"),
                                InlineButton::Look{.symbol = QStringLiteral("clock.arrow.circlepath"),
                                                   .symbolSize = 11,
                                                   .font = Fonts::system(12, Fonts::semibold),
                                                   .foreground = ui::TextStyle::secondary(),
                                                   .background = ui::TextStyle::quaternary().withOpacity(0.5),
                                                   .spacing = 5,
                                                   .padding = QMargins(12, 5, 12, 5)},
                                this);
    history_->setToolTip(QStringLiteral("Test History"));
    // The callbacks in the services may be unset, and calling an empty std::function throws, so
    // each use tests it first.
    connect(history_, &QAbstractButton::clicked, this, [this] {
        if (services_.openWindow) {
            services_.openWindow(QStringLiteral("history"));
        }
    });
    toolbar->addWidget(history_);
    power_ = new PowerIndicatorView(this);
    toolbar->addWidget(power_);
    column->addLayout(toolbar);

    const SystemProfile& profile = faces_.telemetry.profile();
    // Kept as a lambda so that the catalogue is searched only when no ready header was supplied;
    // the disk size, too, is read only on that branch.
    const auto catalogueRow = [&] {
        return services_.modelLookup ? services_.modelLookup(profile.model) : MacModelEntry::lookup(profile.model);
    };
    const IdentityHeader header =
        services_.identityHeader
            ? *services_.identityHeader
            : IdentityHeaderPresenter::present(profile, catalogueRow(), IdentityHeaderPresenter::rootVolumeBytes());
    // The header is fixed at construction: none of the refreshes below touches it.
    header_ = new IdentityHeaderView(header, this);
    column->addWidget(header_);
    column->addWidget(ui::divider(Qt::Horizontal, 0.5, this));

    // The main area: one page per MainArea, in its order.
    pages_ = new QStackedWidget(this);
    // The pages take indexes 0 to 4: approval, sensor waiting, authorization, first-data
    // placeholder, dashboard. refreshMainArea() casts the MainArea value straight to such an
    // index, so a page added or moved here needs the same step in the enumeration, or another page
    // would show.
    approval_ = new ApprovalPanel;
    connect(approval_, &ApprovalPanel::openSystemSettingsClicked, this, &ContentView::openSystemSettings);
    pages_->addWidget(centredPage(approval_, pages_));
    pages_->addWidget(centredPage(new SensorWaitingPanel, pages_));
    authorization_ = new AuthorizationCard;
    connect(authorization_, &AuthorizationCard::grantAuthorizationClicked, this, &ContentView::grantAuthorization);
    pages_->addWidget(centredPage(authorization_, pages_));
    placeholder_ = new FirstDataPlaceholder;
    pages_->addWidget(centredPage(placeholder_, pages_));
    pages_->addWidget(makeDashboardPage());
    column->addWidget(pages_, 1);
}

QWidget* ContentView::makeDashboardPage()
{
    auto* page = new QWidget(pages_);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(ui::divider(Qt::Horizontal, 0.5, page));

    auto* scroll = new QScrollArea(page);
    scroll->setFrameShape(QFrame::NoFrame);
    // The column follows the viewport's width. With both bars switched off, a window too short for
    // the column can still be scrolled by wheel or trackpad.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* mainColumn = new QWidget;
    auto* columnLayout = new QVBoxLayout(mainColumn);
    columnLayout->setContentsMargins(28, 14, 28, 14);
    columnLayout->setSpacing(16);

    banner_ = new SensorIssuesBanner(mainColumn);
    connect(banner_, &SensorIssuesBanner::notNowClicked, this, &ContentView::dismissSensorIssues);
    connect(banner_, &SensorIssuesBanner::sendReportClicked, this, [this] {
        if (services_.openWindow) {
            services_.openWindow(QStringLiteral("sensor-report"));
        }
    });
    columnLayout->addWidget(banner_);

    accessFailure_ = new AccessFailureLine(mainColumn);
    columnLayout->addWidget(accessFailure_);

    controlRow_ = new TestControlRow(mainColumn);
    connect(controlRow_, &TestControlRow::rawTelemetryClicked, this, [this] {
        if (services_.openWindow) {
            services_.openWindow(QStringLiteral("debug-data"));
        }
    });
    // The row is not updated here: the choice goes to the session, and
    // selectedDurationPresetChanged brings it back through refreshControlRow().
    connect(controlRow_, &TestControlRow::presetChosen, this,
            [this](DurationPreset preset) { faces_.testCommands.setSelectedDurationPreset(preset); });
    connect(controlRow_, &TestControlRow::actionClicked, this, [this](TestAction action) {
        // Stop and cancel end in the same command. Start goes through the thermal gate first, and
        // grant does just what the authorization card's button does.
        switch (action) {
        case TestAction::stop:
        case TestAction::cancel: faces_.testCommands.stopTest(); break;
        case TestAction::start: startStressTest(); break;
        case TestAction::grant: grantAuthorization(); break;
        }
    });
    columnLayout->addWidget(controlRow_);

    cards_ = new MetricCardsView(mainColumn);
    connect(cards_, &MetricCardsView::purgeRequested, this, [this] {
        if (services_.purgeMemory) {
            services_.purgeMemory();
        }
    });
    columnLayout->addWidget(cards_);

    // The charts get a container of their own so that the destructor can remove them in one
    // delete.
    chartsBlock_ = new QWidget(mainColumn);
    auto* charts = new QVBoxLayout(chartsBlock_);
    charts->setContentsMargins(0, 0, 0, 0);
    charts->setSpacing(10);
    charts_ = new LiveChartsGrid(new TelemetrySampleSource(faces_.telemetry, this), chartsBlock_);
    // Gives the charts their first value; afterwards onSamplesChanged() passes on only a flip of
    // it.
    charts_->setHasPrivilegedTelemetry(*privilegedTelemetryWatch_.last());
    charts->addWidget(charts_);
    columnLayout->addWidget(chartsBlock_);
    // Takes up spare height at the bottom, so the parts stay together at the top of a tall window.
    columnLayout->addStretch(1);

    scroll->setWidget(mainColumn);
    layout->addWidget(scroll, 1);
    return page;
}

// Each connection names this widget as its receiver, so Qt drops it when the widget dies, although
// the faces live on.
void ContentView::connectFaces()
{
    const LiveTelemetry* telemetry = &faces_.telemetry;
    const TestControl* tests = &faces_.tests;
    connect(telemetry, &LiveTelemetry::samplesChanged, this, &ContentView::onSamplesChanged);
    connect(&faces_.access, &SensorAccess::sensorAccessStateChanged, this, &ContentView::onSensorAccessStateChanged);
    connect(&faces_.access, &SensorAccess::isAutoConnectingDaemonChanged, this, &ContentView::refreshMainArea);
    connect(tests, &TestControl::isRunningChanged, this, &ContentView::onIsRunningChanged);
    connect(&faces_.report, &CurrentReport::showReportChanged, this, &ContentView::onShowReportChanged);
    // The braced list compiles only because the seven signals share one member pointer type; a
    // signal with another signature needs its own connect call.
    for (auto changed :
         {&TestControl::isPreparingChanged, &TestControl::preparingMessageChanged, &TestControl::preparingNoteChanged,
          &TestControl::elapsedTestSecondsChanged, &TestControl::remainingTestSecondsChanged,
          &TestControl::selectedDurationPresetChanged, &TestControl::statusMessageChanged}) {
        connect(tests, changed, this, &ContentView::refreshControlRow);
    }
    // A second connection for this signal: the banner's send button depends on preparing as well
    // as the control row. For the running flag, onIsRunningChanged() serves both.
    connect(tests, &TestControl::isPreparingChanged, this, &ContentView::refreshBanner);
    connect(telemetry, &LiveTelemetry::sensorIssuesChanged, this, &ContentView::refreshBanner);
    connect(telemetry, &LiveTelemetry::neUnitStatesChanged, this, &ContentView::refreshCards);
    connect(telemetry, &LiveTelemetry::neInferencesPerSecondChanged, this, &ContentView::refreshCards);
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, &ContentView::onApplicationStateChanged);
}

// --- Reactions ------------------------------------------------------------------

void ContentView::onSamplesChanged()
{
    // Runs its body only when privileged telemetry appears or disappears, not for each sample. The
    // panel state is told before refreshMainArea() below, which reads its flags to choose the
    // page.
    if (privilegedTelemetryWatch_.changed(
            DashboardPresenter::hasPrivilegedTelemetry(faces_.telemetry.latestSample()))) {
        accessPanel_.privilegedTelemetryChanged(*privilegedTelemetryWatch_.last());
        charts_->setHasPrivilegedTelemetry(*privilegedTelemetryWatch_.last());
    }
    refreshMainArea();
    refreshControlRow();
    refreshCards();
    refreshPower();
}

void ContentView::onSensorAccessStateChanged()
{
    const SensorAccessState& state = faces_.access.sensorAccessState();
    // The watch compares the whole state, but the panel flags are told only its kind. The main
    // area is refreshed either way, since it also shows the failure text.
    if (accessStateWatch_.changed(state)) {
        accessPanel_.sensorAccessStateChanged(state.kind());
    }
    refreshMainArea();
}

void ContentView::onIsRunningChanged()
{
    refreshControlRow();
    refreshBanner();
}

void ContentView::onShowReportChanged()
{
    // The watch is asked first so that it records a false value too. When the flag goes from false
    // to true, the window opens and the flag is set back; if that write signals at once, this
    // method is entered again, records false and returns early.
    const bool showReport = faces_.report.showReport();
    if (!showReportWatch_.changed(showReport) || !showReport) {
        return;
    }
    if (services_.openWindow) {
        services_.openWindow(QStringLiteral("report"));
    }
    faces_.reportCommands.setShowReport(false);
    // The reset is this window's own write: the next report is a change again.
    showReportWatch_.changed(faces_.report.showReport());
}

void ContentView::onApplicationStateChanged(Qt::ApplicationState state)
{
    // The order of the two tests matters. Going from active to inactive and back, the inactive
    // step is recorded although nothing is done, so the return counts as a change. With the tests
    // swapped, the watch would still hold active and the refresh would be missed.
    if (applicationStateWatch_.changed(state) && state == Qt::ApplicationActive) {
        faces_.accessCommands.refreshSensorAccessIfNeeded();
    }
}

// --- Actions ----------------------------------------------------------------------

void ContentView::grantAuthorization()
{
    // Updated before the request, so that a state change signalled during it already meets the new
    // panel state. The refresh at the end covers a request that signals nothing.
    accessPanel_.grantAuthorizationPressed();
    // Writes standby at once (the state reaction follows), then asks for access.
    faces_.accessCommands.requestSensorAccess();
    refreshMainArea();
}

void ContentView::openSystemSettings()
{
    accessPanel_.openSystemSettingsPressed();
    faces_.accessCommands.openLoginItemsSettings();
    // The panel flags have no signal of their own; this call carries the new one to the approval
    // panel's listening line.
    refreshMainArea();
}

void ContentView::startStressTest()
{
    // The gate yields the refusing thermal state, or nothing when the test may start. A refusal is
    // kept for the alert and the start command is not sent.
    if (const auto refused = TestControlRowPresenter::thermalGate(faces_.telemetry.latestSample())) {
        setBlockedThermalState(*refused);
        return;
    }
    faces_.testCommands.startTest();
}

void ContentView::dismissSensorIssues()
{
    // The banner is not hidden directly. The running build is stored as dismissed, and
    // refreshBanner() then lets the presenter weigh the two builds again.
    if (services_.setDismissedBuild) {
        services_.setDismissedBuild(services_.currentBuild);
    }
    refreshBanner();
}

// A value shows the alert, or rewrites the text of the one already there, so repeated refusals do
// not stack boxes. No value closes it. The alert deletes itself on closing, and the QPointer then
// reads null, which makes the next refusal build a new one.
void ContentView::setBlockedThermalState(std::optional<QString> state)
{
    blockedThermalState_ = std::move(state);
    if (!blockedThermalState_) {
        if (thermalAlert_) {
            thermalAlert_->close();
        }
        return;
    }
    if (!thermalAlert_) {
        auto* alert = new QMessageBox(QMessageBox::Warning, DashboardPresenter::thermalAlertTitle(), QString(),
                                      QMessageBox::NoButton, this);
        alert->setAttribute(Qt::WA_DeleteOnClose);
        // Keeps the state's text from being read as markup.
        alert->setTextFormat(Qt::PlainText);
        alert->addButton(QStringLiteral("OK"), QMessageBox::RejectRole);
        // However the alert goes away (OK, Escape, closing it), the refusal is forgotten.
        connect(alert, &QMessageBox::finished, this, [this] { blockedThermalState_.reset(); });
        thermalAlert_ = alert;
    }
    thermalAlert_->setText(DashboardPresenter::thermalAlertMessage(*blockedThermalState_));
    // open() returns at once instead of waiting for the answer, which is why the clean-up hangs on
    // the finished signal.
    thermalAlert_->open();
}

// --- In-place updates ------------------------------------------------------------

void ContentView::refreshMainArea()
{
    // The one place where the page is chosen. Both failure lines get the text whichever page is in
    // front, so a change of page needs no further step.
    const SensorAccessState& state = faces_.access.sensorAccessState();
    const MainAreaInput input{.isActivatingSensors = accessPanel_.isActivatingSensors,
                              .isAutoConnectingDaemon = faces_.access.isAutoConnectingDaemon(),
                              .accessState = state.kind(),
                              .hasSample = !faces_.telemetry.samples().empty()};
    mainArea_ = DashboardPresenter::mainArea(input);
    pages_->setCurrentIndex(static_cast<int>(mainArea_));
    approval_->setListening(accessPanel_.didOpenSystemSettings);
    placeholder_->setShowsHint(DashboardPresenter::showsFirstDataHint(input.accessState));
    const QString failure = AccessPanelTexts::failureLine(state);
    authorization_->failureLine()->setReason(failure);
    accessFailure_->setReason(failure);
}

void ContentView::refreshControlRow()
{
    const MetricSample* latest = faces_.telemetry.latestSample();
    // Without a sample the row keeps what it has; onSamplesChanged() fills it once one arrives.
    if (latest == nullptr) {
        return;
    }
    controlRow_->setState(
        TestControlRowPresenter::present({.latest = latest,
                                          .isRunning = faces_.tests.isRunning(),
                                          .isPreparing = faces_.tests.isPreparing(),
                                          .preparingMessage = faces_.tests.preparingMessage(),
                                          .preparingNote = faces_.tests.preparingNote(),
                                          .elapsedTestSeconds = faces_.tests.elapsedTestSeconds(),
                                          .remainingTestSeconds = faces_.tests.remainingTestSeconds(),
                                          .selectedDurationPreset = faces_.tests.selectedDurationPreset(),
                                          .statusMessage = faces_.tests.statusMessage()}));
}

void ContentView::refreshCards()
{
    // Also run by the two NE signals, because those values are read from the telemetry face and
    // not from the sample.
    const MetricSample* latest = faces_.telemetry.latestSample();
    if (latest == nullptr) {
        return;
    }
    cards_->setCards(MetricCardsPresenter::present(*latest, faces_.telemetry.profile().totalMemoryGB,
                                                   faces_.telemetry.neUnitStates(),
                                                   faces_.telemetry.neInferencesPerSecond()));
}

void ContentView::refreshBanner()
{
    const QStringList& issues = faces_.telemetry.sensorIssues();
    // With no issues the stored build is not read.
    const bool shows =
        !issues.isEmpty() &&
        SensorIssuesBannerPresenter::shows(issues, services_.dismissedBuild ? services_.dismissedBuild() : QString(),
                                           services_.currentBuild);
    // The content is set before the banner is made visible, so it does not appear with old issues.
    if (shows) {
        banner_->setIssues(issues);
        banner_->setSendEnabled(
            SensorIssuesBannerPresenter::sendReportEnabled(faces_.tests.isRunning(), faces_.tests.isPreparing()));
    }
    // Equal values mean the banner is in the wrong state: hidden but wanted, or shown but
    // unwanted. isHidden() is used because isVisible() is also false when merely a parent is
    // hidden, as when another page is in front.
    if (banner_->isHidden() == shows) {
        banner_->setVisible(shows);
    }
}

void ContentView::refreshPower()
{
    // Unlike the row and the cards, the indicator has a form for no sample, so it is set in either
    // case.
    const MetricSample* latest = faces_.telemetry.latestSample();
    power_->setIndicator(latest != nullptr ? PowerIndicator::present(latest->batteryPercent, latest->isCharging)
                                           : PowerIndicator::present(std::nullopt, std::nullopt));
}
