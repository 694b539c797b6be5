/*
 * Shows one report as a header, a sidebar and a chart, and exports it as PDF or CSV. Each choice
 * of chart, theme or full screen changes one field and then builds the affected parts again,
 * because icons and texts take their colours when they are made. Chart models are kept by chart
 * type; for a long report they are built on a worker pool and come back through a queued call,
 * during which the chart area stays empty. The score object announces its changes by signal, which
 * refreshes the status slot and may open the maintenance alert.
 */
#include "reports/ReportView.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCoreApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QThreadPool>
#include <QToolButton>
#include <QVBoxLayout>

#include <chrono>
#include <utility>
#include <variant>

#include "Platform/Clock.h"
#include "Platform/SavePanel.h"
#include "reports/DiscardWidgets.h"
#include "reports/ElidedLabel.h"
#include "reports/ReportChartView.h"
#include "reports/ReportPDF.h"
#include "reports/ReportSidebar.h"
#include "reports/ReportTexts.h"
#include "reports/ReportTheme.h"
#include "history/CSVExport.h"
#include "common/ChosenFile.h"
#include "ui/FailureAlert.h"
#include "ui/Colors.h"
#include "ui/Divider.h"
#include "ui/Fonts.h"
#include "ui/Palette.h"
#include "ui/Symbols.h"
#include "ui/WorkPool.h"
#include "ui/TextLabel.h"

namespace {

// The save panel as an export sees it, keeping where the user chose to save.
class RememberingSavePanel final : public platform::SavePanel {
public:
    // The panel is held by reference and has to outlive this object, which exportCSV creates for a
    // single save.
    explicit RememberingSavePanel(platform::SavePanel& panel)
        : panel_(panel)
    {}
    std::optional<QString> runModal(const platform::SavePanelRequest& request) override
    {
        chosen = panel_.runModal(request);
        return chosen;
    }

    // Empty until the panel has run and after the user cancels; exportCSV reads it to name the
    // file in a failure notice.
    std::optional<QString> chosen;

private:
    platform::SavePanel& panel_;
};

// The report's separator lines, in the quaternary text colour.
QFrame* divider(QWidget* parent, Qt::Orientation orientation)
{
    return ui::divider(orientation, ui::TextStyle::quaternary(), parent);
}

// The icon is painted in the colour resolved at this moment, so a change of theme needs a new
// button, which rebuildHeader makes.
QPushButton* symbolButton(const QString& symbol, const QString& title, QWidget* parent)
{
    auto* button = new QPushButton(title, parent);
    button->setIcon(Symbols::icon(symbol, ui::TextStyle::primary().resolved(parent), 14));
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

// A row of a label, a flexible space and a value.
QHBoxLayout* labeledRow(QLabel* label, QLabel* value)
{
    auto* row = new QHBoxLayout;
    row->addWidget(label);
    row->addStretch();
    row->addWidget(value);
    return row;
}

}  // namespace

// The report moves into a shared, constant object, so a model job on the worker pool can go on
// reading it after the view has gone. From here on only the members are read, as both arguments
// have been moved from.
ReportView::ReportView(ReportData data, Services services, QWidget* parent)
    : QWidget(parent)
    , data_(std::make_shared<const ReportData>(std::move(data)))
    , services_(std::move(services))
{
    // The defaults are filled in this order because the score's lookup falls back to the view's,
    // which has to be set by then; both are needed before the catalogue row and the score object
    // below.
    if (!services_.modelLookup) {
        services_.modelLookup = [](const QString& model) { return MacModelEntry::lookup(model); };
    }
    if (!services_.score.modelLookup) {
        services_.score.modelLookup = services_.modelLookup;
    }
    // The report does not change while the view lives, so the catalogue row and the stability
    // figures are worked out once and reused by each rebuild.
    catalogueRow_ = services_.modelLookup(data_->profile.model);
    stabilityRows_ = ReportSidebar::stabilityRows(data_->samples);
    prefersDark_ = services_.systemPrefersDark ? services_.systemPrefersDark()
                                               : ui::appearanceOf(QApplication::palette()) == ui::Appearance::dark;
    score_ = new ReportScore(*data_, services_.score, this);
    connect(score_, &ReportScore::stateChanged, this, [this] {
        updateStatusSlot();
        showMaintenanceAlertIfNeeded();
    });
    setMinimumSize(900, 600);
    setAutoFillBackground(true);

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    header_ = new QWidget(this);
    header_->setObjectName(QStringLiteral("headerBar"));
    root->addWidget(header_);
    headerDivider_ = divider(this, Qt::Horizontal);
    root->addWidget(headerDivider_);
    auto* body = new QHBoxLayout;
    body->setSpacing(0);
    root->addLayout(body, 1);
    sidebar_ = new QWidget(this);
    sidebar_->setObjectName(QStringLiteral("sidebar"));
    sidebar_->setFixedWidth(180);
    body->addWidget(sidebar_);
    sidebarDivider_ = divider(this, Qt::Vertical);
    body->addWidget(sidebarDivider_);
    chartArea_ = new QWidget(this);
    chartArea_->setObjectName(QStringLiteral("chartArea"));
    // The full-screen button floats over the chart area outside its layout, so the view watches
    // for resizes to move it.
    chartArea_->installEventFilter(this);
    chartLayout_ = new QVBoxLayout(chartArea_);
    chartLayout_->setContentsMargins(0, 0, 0, 0);
    body->addWidget(chartArea_, 1);
    // This comes last, as it fills the containers made above and reads the score's state for the
    // status slot.
    rebuild();
}

ReportView::~ReportView() = default;

void ReportView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // A widget gets a show event each time it is shown again; the flag limits the status check to
    // the first one.
    if (!checkedScore_) {
        checkedScore_ = true;
        score_->checkScoreStatus();
    }
}

void ReportView::selectChart(ReportChartType type)
{
    // Pressing the row of the current chart changes nothing and keeps the chart widget as it is.
    // Otherwise the sidebar is rebuilt as well, since the highlight is part of how a row is made.
    if (type == selectedChart_) {
        return;
    }
    selectedChart_ = type;
    rebuildSidebar();
    rebuildChart();
}

void ReportView::setFullScreen(bool on)
{
    if (on == isFullScreen_) {
        return;
    }
    isFullScreen_ = on;
    rebuild();
}

void ReportView::setPrefersDark(bool dark)
{
    // A press on the segment already selected ends here. A real change rebuilds everything, as the
    // icons, style sheets and fixed text colours would otherwise keep the old theme.
    if (dark == prefersDark_) {
        return;
    }
    prefersDark_ = dark;
    rebuild();
}

void ReportView::exportCSV()
{
    // Both services are needed, the panel for the place and the clock for the save; without
    // either, the press does nothing.
    if (services_.savePanel == nullptr || services_.clock == nullptr) {
        return;
    }
    RememberingSavePanel panel(*services_.savePanel);
    const std::variant<QString, base::Error> saved = CSVExport::save(data_->samples, panel, *services_.clock);
    const auto* failure = std::get_if<base::Error>(&saved);
    // A cancelled panel also comes back as an error, so it is sorted out here and closing the
    // panel raises no alert.
    if (failure != nullptr && !CSVExport::isCancellation(*failure)) {
        reportExportFailure(QStringLiteral("CSV file"), panel.chosen.value_or(QString()), *failure);
    }
}

void ReportView::reportExportFailure(const QString& document, const QString& path, const base::Error& failure)
{
    const ChosenFile::FailureNotice notice = ChosenFile::failureNotice(document, path, failure);
    services_.log(notice.logLine);
    // A notice still open from an earlier export is closed first, so the newest failure replaces
    // it instead of adding a second window.
    if (exportFailureAlert_) {
        exportFailureAlert_->close();
    }
    exportFailureAlert_ = ui::openFailureAlert(window(), notice.title, notice.detail);
}

void ReportView::rebuild()
{
    // The palette has to be set before the parts are rebuilt: the child widgets inherit it, and
    // the new icons and labels resolve their colours against them.
    setPalette(ReportTheme::palette(prefersDark_));
    header_->setVisible(!isFullScreen_);
    headerDivider_->setVisible(!isFullScreen_);
    sidebar_->setVisible(!isFullScreen_);
    sidebarDivider_->setVisible(!isFullScreen_);
    rebuildHeader();
    rebuildSidebar();
    rebuildChart();
}

// Used for the header and for the floating button in full screen. Symbol and tooltip are fixed
// when the button is made, which is enough because setFullScreen rebuilds both places.
QToolButton* ReportView::makeFullScreenButton(QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setObjectName(QStringLiteral("fullScreenButton"));
    button->setAutoRaise(true);
    button->setFocusPolicy(Qt::NoFocus);
    button->setIcon(Symbols::icon(isFullScreen_ ? QStringLiteral("arrow.down.right.and.arrow.up.left")
                                                : QStringLiteral("arrow.up.left.and.arrow.down.right"),
                                  ui::TextStyle::secondary().resolved(this), 14));
    button->setToolTip(isFullScreen_ ? QStringLiteral("Exit Full Screen") : QStringLiteral("Full Screen"));
    connect(button, &QToolButton::clicked, this, [this] { setFullScreen(!isFullScreen_); });
    return button;
}

void ReportView::rebuildHeader()
{
    DiscardWidgets::discardChildren(header_);
    // Qt refuses a second layout on a widget that still has one, so the old layout goes before the
    // new one is made. Deleting a layout leaves its widgets alone, which is why they are discarded
    // separately.
    delete header_->layout();
    // Cleared before the early return: in full screen there is no slot, and a score change
    // arriving then must find null in updateStatusSlot rather than the discarded widget.
    statusSlot_ = nullptr;
    if (isFullScreen_) {
        return;
    }
    auto* bar = new QHBoxLayout(header_);
    bar->setContentsMargins(16, 10, 16, 10);
    bar->setSpacing(14);
    auto* pdf = symbolButton(QStringLiteral("arrow.down.doc"), QStringLiteral("Download PDF"), header_);
    pdf->setObjectName(QStringLiteral("pdfButton"));
    connect(pdf, &QPushButton::clicked, this, [this] { exportPDF(); });
    bar->addWidget(pdf);
    auto* csv = symbolButton(QStringLiteral("tablecells"), QStringLiteral("Download CSV"), header_);
    csv->setObjectName(QStringLiteral("csvButton"));
    connect(csv, &QPushButton::clicked, this, [this] { exportCSV(); });
    bar->addWidget(csv);
    bar->addStretch();
    statusSlot_ = new QWidget(header_);
    statusSlot_->setObjectName(QStringLiteral("statusSlot"));
    new QHBoxLayout(statusSlot_);
    statusSlot_->layout()->setContentsMargins(0, 0, 20, 0);
    bar->addWidget(statusSlot_);
    // A new slot is empty, and no signal may be due, so the score's present state is drawn at
    // once.
    updateStatusSlot();

    auto* theme = new QHBoxLayout;
    theme->setSpacing(8);
    theme->addWidget(
        ui::textLabel(QStringLiteral("Theme:"), Fonts::system(12, Fonts::medium), ui::TextStyle::secondary(), header_));
    auto* picker = new QWidget(header_);
    // Owned by the picker, so that it goes with the header's widgets.
    auto* group = new QButtonGroup(picker);
    picker->setObjectName(QStringLiteral("themePicker"));
    picker->setFixedWidth(120);
    auto* segments = new QHBoxLayout(picker);
    segments->setContentsMargins(0, 0, 0, 0);
    segments->setSpacing(0);
    for (bool dark : {false, true}) {
        auto* option = new QPushButton(dark ? QStringLiteral("Dark") : QStringLiteral("Light"), picker);
        option->setObjectName(dark ? QStringLiteral("darkOption") : QStringLiteral("lightOption"));
        option->setCheckable(true);
        option->setChecked(dark == prefersDark_);
        option->setFocusPolicy(Qt::NoFocus);
        if (option->isChecked()) {
            // The style shades a checked button only a little darker than a
            // plain one, which is invisible on the dark theme's buttons: the
            // selected segment gets a fill of its own.
            QPalette selected = option->palette();
            selected.setColor(QPalette::Button, prefersDark_ ? QColor(112, 112, 118) : QColor(222, 222, 226));
            option->setPalette(selected);
        }
        // The group is exclusive by default, so checking one segment unchecks the other.
        group->addButton(option);
        segments->addWidget(option);
        // The loop's value is captured by copy, so each segment keeps its own theme. The press
        // replaces the whole header, including the button that sent it; discardChildren therefore
        // has to leave the sender alive until its signal has returned.
        connect(option, &QPushButton::clicked, this, [this, dark] { setPrefersDark(dark); });
    }
    // The analyzer does not know Qt's ownership: the button group above
    // belongs to its parent, the picker, and goes with it.
    theme->addWidget(picker);  // NOLINT(clang-analyzer-cplusplus.NewDeleteLeaks)
    bar->addLayout(theme);
    bar->addWidget(makeFullScreenButton(header_));
}

// Draws the slot from the score's current state, both after each state change and for a newly
// built header. Unlike the header, the slot keeps its layout, and only the widgets in it are
// replaced.
void ReportView::updateStatusSlot()
{
    if (statusSlot_ == nullptr) {
        return;
    }
    DiscardWidgets::discardChildren(statusSlot_);
    switch (score_->statusSlot()) {
    case ReportScore::StatusSlot::nothing: break;
    case ReportScore::StatusSlot::interrupted: {
        auto* label = ui::textLabel(QStringLiteral("Test interrotto"), Fonts::system(12, Fonts::semibold),
                                    ui::SystemColor::orange(), statusSlot_);
        label->setObjectName(QStringLiteral("interruptedLabel"));
        statusSlot_->layout()->addWidget(label);
        break;
    }
    case ReportScore::StatusSlot::publishButton: {
        const QColor tint = Palette::color(score_->publishButtonTint()).resolved(this);
        // "&" would mark a shortcut in a button's text; it is doubled to show as itself.
        auto* button = new QPushButton(
            QString(score_->publishButtonTitle()).replace(QLatin1Char('&'), QStringLiteral("&&")), statusSlot_);
        button->setObjectName(QStringLiteral("publishButton"));
        button->setIcon(Symbols::icon(score_->publishButtonSymbol(), tint, 14));
        ui::setTextColor(button, tint);
        button->setFocusPolicy(Qt::NoFocus);
        button->setEnabled(score_->publishButtonEnabled());
        // The press goes straight to the score object; a state change that follows comes back
        // through stateChanged and replaces this button with one in the new state.
        connect(button, &QPushButton::clicked, score_, &ReportScore::publishButtonAction);
        statusSlot_->layout()->addWidget(button);
        break;
    }
    }
}

void ReportView::showMaintenanceAlertIfNeeded()
{
    // The state can change again while the alert is still open and its flag still set; the second
    // test keeps that from opening another box.
    if (!score_->state().showMaintenanceAlert || maintenanceAlert_) {
        return;
    }
    auto* alert =
        new QMessageBox(QMessageBox::Warning, QStringLiteral("Server in manutenzione"),
                        QStringLiteral("Non è possibile pubblicare lo score in questo momento. Riprova più tardi."),
                        QMessageBox::Ok, this);
    alert->setObjectName(QStringLiteral("maintenanceAlert"));
    alert->setTextFormat(Qt::PlainText);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    // The finished signal comes however the box is closed, by its button or by Escape, so the
    // score object is told in both cases.
    connect(alert, &QMessageBox::finished, score_, &ReportScore::dismissMaintenanceAlert);
    maintenanceAlert_ = alert;
    // Unlike exec, open returns at once and runs no nested event loop; the answer arrives through
    // the connection above.
    alert->open();
}

void ReportView::rebuildSidebar()
{
    DiscardWidgets::discardChildren(sidebar_);
    delete sidebar_->layout();
    auto* column = new QVBoxLayout(sidebar_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    auto* heading = ui::textLabel(QStringLiteral("CHARTS"), Fonts::system(10, Fonts::semibold, 0.5),
                                  ui::TextStyle::tertiary(), sidebar_);
    heading->setContentsMargins(12, 12, 12, 4);
    column->addWidget(heading);
    for (ReportChartType type : ReportSidebar::availableCharts(*data_)) {
        const bool selected = type == selectedChart_;
        auto* row = new QPushButton(sidebar_);
        row->setObjectName(QStringLiteral("chartRow"));
        // The button itself has no text, as its title and unit are child labels; the property
        // carries the title on the row.
        row->setProperty("chartTitle", ReportChartTypes::rawValue(type));
        // A plain row; the selected one on a rounded fill of the text colour at 8 %.
        row->setStyleSheet(selected
                               ? QStringLiteral("QPushButton { border: none; border-radius: 6px; background: %1; }")
                                     .arg(prefersDark_ ? QStringLiteral("rgba(255, 255, 255, 0.08)")
                                                       : QStringLiteral("rgba(0, 0, 0, 0.08)"))
                               : QStringLiteral("QPushButton { border: none; background: transparent; }"));
        row->setFocusPolicy(Qt::NoFocus);
        row->setCursor(Qt::PointingHandCursor);
        auto* label = new QHBoxLayout(row);
        label->setContentsMargins(12, 6, 12, 6);
        // The row's style sheet gives it the application's palette, not the
        // report's theme: its texts take their colours from the sidebar's.
        const ui::DynamicColor& titleStyle = selected ? ui::TextStyle::primary() : ui::TextStyle::secondary();
        auto* title = ui::textLabel(ReportChartTypes::rawValue(type),
                                    Fonts::system(12, selected ? Fonts::semibold : Fonts::regular),
                                    ui::DynamicColor::fixed(titleStyle.resolved(sidebar_)), row);
        auto* unit = ui::textLabel(ReportChartTypes::unit(type), Fonts::system(10),
                                   ui::DynamicColor::fixed(ui::TextStyle::tertiary().resolved(sidebar_)), row);
        // The labels lie on top of the button; letting mouse events through makes the whole row,
        // texts included, press as one.
        title->setAttribute(Qt::WA_TransparentForMouseEvents);
        unit->setAttribute(Qt::WA_TransparentForMouseEvents);
        label->addWidget(title);
        label->addStretch();
        label->addWidget(unit);
        // A push button takes its size hint from its own text, which is empty here, and not from
        // the layout inside it. The 12 added are the layout's margins of 6 above and below: a
        // title 15 high gives a row of at least 27.
        row->setMinimumHeight(title->sizeHint().height() + 12);
        connect(row, &QPushButton::clicked, this, [this, type] { selectChart(type); });
        column->addWidget(row);
    }
    // The stretch takes the spare height, which keeps the stability figures and facts at the
    // bottom of the sidebar.
    column->addStretch();

    auto* stats = new QVBoxLayout;
    stats->setContentsMargins(12, 12, 12, 12);
    stats->setSpacing(6);
    stats->addWidget(divider(sidebar_, Qt::Horizontal));
    for (std::size_t index = 0; index < stabilityRows_.size(); ++index) {
        const StabilityRow& row = stabilityRows_[index];
        // Relies on stabilityRows putting the overall figure first; the other rows get the smaller
        // component style.
        const bool gauge = index == 0;
        auto* label = ui::textLabel(row.label, Fonts::system(gauge ? 12 : 10, gauge ? Fonts::bold : Fonts::regular),
                                    gauge ? ui::TextStyle::primary() : ui::TextStyle::secondary(), sidebar_);
        auto* value = ui::textLabel(row.text, Fonts::system(gauge ? 14 : 10, gauge ? Fonts::bold : Fonts::semibold),
                                    Palette::color(row.color), sidebar_);
        value->setObjectName(gauge ? QStringLiteral("stabilityValue") : QStringLiteral("componentValue"));
        stats->addLayout(labeledRow(label, value));
    }
    stats->addWidget(divider(sidebar_, Qt::Horizontal));
    for (const FactRow& fact : ReportSidebar::factRows(*data_, catalogueRow_)) {
        // Most catalogue names are longer than the column: cut with "…".
        auto* value = new ElidedLabel(fact.value, sidebar_);
        value->setFont(Fonts::system(10, Fonts::medium));
        ui::setTextColor(value, ui::TextStyle::secondary().resolved(sidebar_));
        value->setObjectName(QStringLiteral("factValue"));
        stats->addLayout(
            labeledRow(ui::textLabel(fact.label, Fonts::system(10), ui::TextStyle::tertiary(), sidebar_), value));
    }
    column->addLayout(stats);
}

void ReportView::rebuildChart()
{
    // takeAt hands over the layout item, and deleting it leaves the chart widget itself, which
    // goes with the other children below. The layout stays for the life of the view.
    while (QLayoutItem* item = chartLayout_->takeAt(0)) {
        delete item;
    }
    DiscardWidgets::discardChildren(chartArea_);
    chartLayout_->setContentsMargins(0, isFullScreen_ ? 32 : 0, 0, 0);
    // Null while a worker is still building the model. The area then stays without a chart, though
    // the full-screen button is still made, until chartModelMade calls this method again.
    const std::shared_ptr<const ReportChartModel> model = chartModel(selectedChart_);
    if (model) {
        auto* chart = new ReportChartView(*model, chartArea_);
        chart->setObjectName(QStringLiteral("reportChart"));
        chartLayout_->addWidget(chart);
    }
    if (isFullScreen_) {
        fullScreenOverlay_ = makeFullScreenButton(chartArea_);
        fullScreenOverlay_->adjustSize();
        placeFullScreenOverlay();
        fullScreenOverlay_->show();  // made after the chart area was shown
    }
    // Sent once the chart is in place, and not for the empty area shown while a model is being
    // built.
    if (model) {
        emit chartShown();
    }
}

// Returns the model if it exists or the report is short enough to build it at once; otherwise
// starts a job and returns null. A report of exactly backgroundChartSamples samples already goes
// to the worker.
std::shared_ptr<const ReportChartModel> ReportView::chartModel(ReportChartType type)
{
    // The type's numeric value is the position in both arrays, so a new chart type needs a place
    // in each of them.
    const auto index = static_cast<std::size_t>(type);
    if (chartModels_[index] || data_->samples.size() < backgroundChartSamples) {
        if (!chartModels_[index]) {
            chartModels_[index] =
                std::make_shared<const ReportChartModel>(ReportChartModel::build(type, *data_, catalogueRow_));
        }
        return chartModels_[index];
    }
    // The exchange sets the mark and returns its old value, so only the first request starts a
    // job. Going from one chart to another and back while the first is being built does not build
    // it twice.
    if (!std::exchange(chartModelsAsked_[index], true)) {
        // The answer comes back through the application object, which
        // outlives the view, and is dropped when the view has gone.
        QPointer<ReportView> view(this);
        // The job works on its own share of the report and a copy of the catalogue row, and does
        // not touch the view on the worker thread. The view pointer is tested in the queued call,
        // which runs on the application object's thread, where the view is also used.
        ui::workPool().start([view, type, data = data_, row = catalogueRow_] {
            auto model = std::make_shared<const ReportChartModel>(ReportChartModel::build(type, *data, row));
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [view, type, model = std::move(model)]() mutable {
                    if (view) {
                        view->chartModelMade(type, std::move(model));
                    }
                },
                Qt::QueuedConnection);
        });
    }
    return nullptr;
}

void ReportView::chartModelMade(ReportChartType type, std::shared_ptr<const ReportChartModel> model)
{
    // The model is kept even if the user has moved on to another chart, so returning to this one
    // shows it at once. If it is still selected, rebuildChart asks chartModel again and now finds
    // it stored, without starting a job.
    chartModels_[static_cast<std::size_t>(type)] = std::move(model);
    if (type == selectedChart_) {
        rebuildChart();
    }
}

void ReportView::placeFullScreenOverlay()
{
    if (fullScreenOverlay_) {
        // Keeps 16 to the right edge and the top: in an area 900 wide, a button 22 wide goes to x
        // 862. Its width has to be settled first, hence adjustSize in rebuildChart.
        fullScreenOverlay_->move(chartArea_->width() - fullScreenOverlay_->width() - 16, 16);
        fullScreenOverlay_->raise();
    }
}

bool ReportView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == chartArea_ && event->type() == QEvent::Resize) {
        placeFullScreenOverlay();
    }
    // The resize is only observed; passing the event on lets the chart area lay out its chart as
    // usual.
    return QWidget::eventFilter(watched, event);
}

void ReportView::exportPDF()
{
    if (services_.savePanel == nullptr || services_.clock == nullptr) {
        return;
    }
    // The page is drawn now, with the chart and theme selected at the press.
    const auto index = static_cast<std::size_t>(selectedChart_);
    // A model already built is reused. While a worker is still building it, the page is drawn from
    // the report itself, so the export does not wait for that job.
    const ReportPDF::Page page = chartModels_[index]
                                     ? ReportPDF::draw(*chartModels_[index], prefersDark_)
                                     : ReportPDF::draw(selectedChart_, *data_, catalogueRow_, prefersDark_);
    // The clock's time is cut to whole milliseconds, the unit QDateTime takes here.
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(
        std::chrono::duration_cast<std::chrono::milliseconds>(services_.clock->now().time_since_epoch()).count());
    const std::optional<QString> chosen =
        services_.savePanel->runModal({.suggestedFileName = ReportTexts::pdfFileName(selectedChart_, now),
                                       .allowedContentTypes = {platform::ContentType::pdf}});
    // A cancelled panel and an empty path both end the export quietly, without a file or a notice.
    if (!chosen || chosen->isEmpty()) {
        return;
    }
    // The write returns a value only when it fails; the notice then names the chosen path.
    if (const std::optional<base::Error> failure = ReportPDF::write(*chosen, page)) {
        reportExportFailure(QStringLiteral("PDF"), *chosen, *failure);
    }
}
