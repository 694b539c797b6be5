/*
 * Draws the sensor report screen as four stacked pages over a bottom bar, and drives the probe and
 * the upload from it. Signals from the probe, the report session and the stress test lead to
 * refresh(), which asks SensorReportPresenter what to show. The chosen control is kept in
 * shownControl_, and a click or the Return key goes through triggerAction(), which acts on that
 * stored value. When the probe is done, onProbeStateChanged() builds the report text once, and
 * from then on the report page replaces the progress pages.
 */
#include "diagnostics/SensorReportView.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QKeyEvent>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "session/faces/SensorDiagnostics.h"
#include "session/faces/TestControl.h"
#include "ui/Colors.h"
#include "ui/Fonts.h"
#include "ui/Symbols.h"
#include "ui/TextLabel.h"

namespace {

// The values are indices into content_, so they must match the order in which the constructor adds
// the pages.
enum Page { introductionPage = 0, authorizingPage = 1, measuringPage = 2, reportPage = 3 };

QLabel* centredText(const QString& text, const ui::DynamicColor& color, QWidget* parent)
{
    QLabel* label = ui::textLabel(text, Fonts::system(12), color, parent);
    label->setAlignment(Qt::AlignHCenter);
    label->setWordWrap(true);
    return label;
}

// A column of at most 460 points, centred in the content area.
QWidget* column(QWidget* parent, QVBoxLayout*& layout)
{
    // The returned page is the outer widget; callers fill the inner one through the layout
    // reference. Once the column reaches 460, the two side stretches share the rest: about 120 on
    // each side of a 700-wide row.
    auto* page = new QWidget(parent);
    auto* outer = new QVBoxLayout(page);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* inner = new QWidget(page);
    inner->setMaximumWidth(460);
    inner->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    layout = new QVBoxLayout(inner);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(14);
    // Centred both ways; the column takes all the width up to its maximum,
    // so wrapped texts get their full height.
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(inner, 100);
    row->addStretch(1);
    outer->addStretch();
    outer->addLayout(row);
    outer->addStretch();
    return page;
}

QPushButton* largeButton(const QString& title, QWidget* parent)
{
    auto* button = new QPushButton(title, parent);
    button->setMinimumHeight(30);
    button->setFont(Fonts::system(13));
    return button;
}

}  // namespace

SensorReportView::SensorReportView(SensorDiagnostics& session, const LiveTelemetry& telemetry, const TestControl& tests,
                                   bool showsQuit, std::function<void()> onSent, Context context, QWidget* parent)
    : QWidget(parent)
    , diagnostics_(session)
    , telemetry_(telemetry)
    , tests_(tests)
    , context_(std::move(context))
    , probe_(context_.probe)
{
    // The session is a child of the view and reaches diagnostics_ through it. Its completion is
    // moved on to submitSensorDump(), whose answer ends the sending state.
    session_ = new SensorReportSession(
        [this](const QString& text, std::function<void(bool)> completion) {
            diagnostics_.submitSensorDump(text, std::move(completion));
        },
        std::move(onSent), this);

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    content_ = new QStackedWidget(this);
    auto* contentArea = new QWidget(this);
    auto* contentLayout = new QVBoxLayout(contentArea);
    contentLayout->setContentsMargins(28, 16, 28, 16);
    contentLayout->addWidget(content_);
    root->addWidget(contentArea, 1);
    // The pages in the order of their numbers (contentPage()).
    content_->addWidget(makeIntroductionPage());
    content_->addWidget(makeAuthorizingPage());
    content_->addWidget(makeMeasuringPage());
    content_->addWidget(makePreviewPage());

    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    root->addWidget(divider);
    root->addWidget(makeButtonBar(showsQuit));

    connect(actionButton_, &QPushButton::clicked, this, [this] { triggerAction(); });
    // The probe has its own handler because done must first produce the report; the other signals
    // need just a redraw.
    connect(&probe_, &SensorProbe::stateChanged, this, [this] { onProbeStateChanged(); });
    connect(session_, &SensorReportSession::changed, this, [this] { refresh(); });
    connect(&tests_, &TestControl::isRunningChanged, this, [this] { refresh(); });
    connect(&tests_, &TestControl::isPreparingChanged, this, [this] { refresh(); });
    // This first refresh sets the page, texts and button. It uses widgets that the page builders
    // and makeButtonBar() create, so it has to come after them.
    refresh();
}

// Introduction (ready, done, cancelled).
QWidget* SensorReportView::makeIntroductionPage()
{
    const auto& secondary = ui::TextStyle::secondary();
    QVBoxLayout* intro = nullptr;
    QWidget* page = column(content_, intro);
    // content_ is a passing parent here: adding the label to the column's layout moves it under
    // the column's inner widget.
    auto* symbol = new QLabel(content_);
    Symbols::show(symbol, QStringLiteral("waveform.path.ecg"), secondary, 30);
    intro->addWidget(symbol, 0, Qt::AlignHCenter);
    intro->addWidget(centredText(SensorReportPresenter::introductionText(), ui::TextStyle::primary(), content_));
    intro->addWidget(centredText(SensorReportPresenter::privacyText(), secondary, content_));
    // Kept as a member because refresh() shows it only after a cancelled run.
    cancelledLabel_ = centredText(SensorReportPresenter::cancelledText(), ui::SystemColor::orange(), content_);
    intro->addWidget(cancelledLabel_);
    return page;
}

// Authorizing: an indeterminate bar over its text.
QWidget* SensorReportView::makeAuthorizingPage()
{
    QVBoxLayout* authorizing = nullptr;
    QWidget* page = column(content_, authorizing);
    auto* busy = new QProgressBar(content_);
    busy->setRange(0, 0);  // indeterminate
    busy->setTextVisible(false);
    busy->setMaximumWidth(360);
    authorizing->addWidget(busy, 0, Qt::AlignHCenter);
    authorizing->addWidget(centredText(SensorReportPresenter::authorizingText(), ui::TextStyle::secondary(), content_));
    return page;
}

// Measuring: the probe's progress over its phase.
QWidget* SensorReportView::makeMeasuringPage()
{
    QVBoxLayout* measuring = nullptr;
    QWidget* page = column(content_, measuring);
    progressBar_ = new QProgressBar(content_);
    // The bar counts in seconds, 0 to 45 with these phase lengths; the CPU phase with 12 seconds
    // left puts it at 13.
    progressBar_->setRange(0, SensorProbe::totalSeconds());
    progressBar_->setTextVisible(false);
    progressBar_->setMaximumWidth(360);
    progressBar_->setMinimumWidth(360);
    measuring->addWidget(progressBar_, 0, Qt::AlignHCenter);
    phaseLabel_ = centredText(QString(), ui::TextStyle::secondary(), content_);
    // Digits of equal width stop the centred line from shifting between, say, 19 s and 11 s.
    phaseLabel_->setFont(Fonts::monospacedDigits(12));
    measuring->addWidget(phaseLabel_);
    return page;
}

// The report's text, read-only, under its title.
QWidget* SensorReportView::makePreviewPage()
{
    const auto& secondary = ui::TextStyle::secondary();
    auto* preview = new QWidget(content_);
    auto* previewLayout = new QVBoxLayout(preview);
    previewLayout->setContentsMargins(0, 0, 0, 0);
    previewLayout->setSpacing(6);
    previewLayout->addWidget(
        ui::textLabel(SensorReportPresenter::previewTitle(), Fonts::system(11, Fonts::semibold), secondary, preview));
    reportText_ = new QPlainTextEdit(preview);
    reportText_->setReadOnly(true);
    // setReadOnly() resets the interaction flags, so these come after it; with keyboard selection
    // the text can be copied without a mouse.
    reportText_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    reportText_->setFont(Fonts::monospaced(11));
    // Long lines scroll sideways instead of wrapping, so the report is shown with its own line
    // breaks.
    reportText_->setLineWrapMode(QPlainTextEdit::NoWrap);
    reportText_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    reportText_->document()->setDocumentMargin(12);
    reportText_->setStyleSheet(
        QStringLiteral("QPlainTextEdit { border: 1px solid rgba(127,127,127,0.25); border-radius: 6px; }"));
    ui::setTextColor(reportText_, secondary);
    previewLayout->addWidget(reportText_, 1);
    return preview;
}

// The bottom bar: Quit where the view offers it, the status and the action.
QWidget* SensorReportView::makeButtonBar(bool showsQuit)
{
    auto* bar = new QWidget(this);
    auto* barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(28, 16, 28, 16);
    if (showsQuit) {
        quitButton_ = largeButton(QStringLiteral("Quit"), bar);
        barLayout->addWidget(quitButton_);
        connect(quitButton_, &QPushButton::clicked, this, [this] {
            if (context_.quit) {
                context_.quit();
            }
        });
    }
    // The stretch keeps Quit at the left edge and pushes the status and the action to the right.
    barLayout->addStretch(1);
    statusLabel_ = ui::textLabel(QString(), Fonts::system(12, Fonts::medium), ui::SystemColor::green(), bar);
    barLayout->addWidget(statusLabel_);
    actionButton_ = largeButton(QString(), bar);
    barLayout->addWidget(actionButton_);
    return bar;
}

SensorReportView::~SensorReportView() = default;  // the probe's destructor ends a run under way

void SensorReportView::send(const QString& text)
{
    session_->send(text);
}

int SensorReportView::contentPage() const
{
    return content_->currentIndex();
}

void SensorReportView::hideEvent(QHideEvent* event)
{
    // A hide the window system makes (the window minimised, or on another
    // desktop) leaves the measurement running; the window closing, or the
    // screen that embeds the view going away, ends it.
    if (!event->spontaneous() && probe_.state().isUnderWay()) {
        // cancel() changes the state at once, so refresh() runs during the hide and the
        // introduction with its cancelled note is ready if the view is shown again.
        probe_.cancel();
    }
    QWidget::hideEvent(event);
}

void SensorReportView::keyPressEvent(QKeyEvent* event)
{
    // Return (and Enter) that no child took is the default action's key.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && event->modifiers() == Qt::NoModifier) {
        // With a disabled control, such as "Sending…", nothing is triggered, yet the key is still
        // accepted and goes no further up.
        if (shownControl_.isDefaultAction && shownControl_.buttonEnabled) {
            triggerAction();
        }
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void SensorReportView::onProbeStateChanged()
{
    // The captures are complete by now, since done is set after the last phase. setReport() emits
    // changed(), so the page already switches there; the refresh() below serves the states that
    // bring no new report.
    if (probe_.state().kind == SensorProbe::State::Kind::done && !session_->report()) {
        session_->setReport(SensorDump::report(telemetry_, diagnostics_, &probe_, context_.dump, context_.log));
    }
    refresh();
}

void SensorReportView::triggerAction()
{
    // Acting on the control last drawn, not on fresh state, makes the action match what the user
    // sees.
    switch (shownControl_.kind) {
    case SensorReportControl::Kind::startButton:
        if (shownControl_.buttonEnabled) {
            probe_.start(diagnostics_);
        }
        break;
    case SensorReportControl::Kind::cancelButton: probe_.cancel(); break;
    case SensorReportControl::Kind::sendButton:
    case SensorReportControl::Kind::retryButton:
        if (session_->report()) {
            send(*session_->report());
        }
        break;
    case SensorReportControl::Kind::sentText: break;
    }
}

void SensorReportView::refresh()
{
    const auto& report = session_->report();
    // A test that is still preparing blocks the start as much as one that runs.
    const bool testBusy = tests_.isRunning() || tests_.isPreparing();
    shownControl_ = SensorReportPresenter::control(report.has_value(), probe_.state(), session_->isSending(),
                                                   session_->sendResult(), testBusy);

    if (report) {
        // Setting the text again would reset the selection and scroll position, and refresh() also
        // runs at each upload step, so an unchanged text is left alone.
        if (reportText_->toPlainText() != *report) {
            reportText_->setPlainText(*report);
        }
        content_->setCurrentIndex(reportPage);
    } else {
        const SensorReportProgress progress = SensorReportPresenter::progress(probe_.state());
        // One page is visible at a time, so just its own widgets are updated; the others keep old
        // values until their page comes up.
        switch (progress.kind) {
        case SensorReportProgress::Kind::introduction:
            content_->setCurrentIndex(introductionPage);
            cancelledLabel_->setVisible(progress.showsCancelledNote);
            break;
        case SensorReportProgress::Kind::authorizing: content_->setCurrentIndex(authorizingPage); break;
        case SensorReportProgress::Kind::measuring:
            content_->setCurrentIndex(measuringPage);
            progressBar_->setValue(progress.elapsedSeconds);
            phaseLabel_->setText(progress.phaseLine);
            break;
        }
    }

    statusLabel_->setText(shownControl_.statusText);
    statusLabel_->setVisible(!shownControl_.statusText.isEmpty());
    ui::setTextColor(statusLabel_, shownControl_.statusIsFailure ? ui::SystemColor::red() : ui::SystemColor::green());
    // An empty title means no button: after a successful send just the green status text remains.
    actionButton_->setVisible(!shownControl_.buttonTitle.isEmpty());
    actionButton_->setText(shownControl_.buttonTitle);
    actionButton_->setEnabled(shownControl_.buttonEnabled);
    actionButton_->setToolTip(shownControl_.helpText);
    // The default mark makes the button answer Return in a dialog; elsewhere keyPressEvent() does
    // that job.
    actionButton_->setDefault(shownControl_.isDefaultAction);
}
