/*
 * Shows the telemetry dump and rebuilds it when the samples change, the running flag changes or
 * the window is shown. These paths meet in refresh(), which does nothing while the view is hidden.
 * samplesChanged() still does its bookkeeping then, so dumpText() can fall back on the last sample
 * stored. The view keeps references to its three sources, which must outlive it.
 */
#include "diagnostics/DebugDataView.h"

#include <QCheckBox>
#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>

#include "diagnostics/RawTelemetryText.h"
#include "session/faces/LiveTelemetry.h"
#include "session/faces/SensorDiagnostics.h"
#include "session/faces/TestControl.h"
#include "ui/Colors.h"
#include "ui/Fonts.h"

// Samples already present do not count as a change, so previousSample_ stays empty until the count
// next differs.
DebugDataView::DebugDataView(const LiveTelemetry& telemetry, const TestControl& tests,
                             const SensorDiagnostics& diagnostics, QWidget* parent)
    : QWidget(parent)
    , telemetry_(telemetry)
    , tests_(tests)
    , diagnostics_(diagnostics)
    , lastSampleCount_(telemetry.samples().size())
{
    setMinimumSize(620, 400);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* toolbar = new QHBoxLayout;
    toolbar->setContentsMargins(8, 6, 8, 6);
    toolbar->addStretch(1);
    autoScroll_ = new QCheckBox(QStringLiteral("Auto-scroll"), this);
    autoScroll_->setChecked(true);
    copy_ = new QPushButton(QStringLiteral("Copy"), this);
    connect(copy_, &QPushButton::clicked, this, &DebugDataView::copyDump);
    toolbar->addWidget(autoScroll_);
    toolbar->addSpacing(8);
    toolbar->addWidget(copy_);
    column->addLayout(toolbar);

    text_ = new QPlainTextEdit(this);
    text_->setReadOnly(true);
    // Must follow setReadOnly(), which sets interaction flags of its own.
    text_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    text_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    text_->setFont(Fonts::monospaced(12));
    text_->setFrameShape(QFrame::NoFrame);
    text_->document()->setDocumentMargin(16);
    // A console: green on black in either appearance. The viewport fills
    // the background; a platform theme may give it a palette of its own.
    const ui::DynamicColor black = ui::DynamicColor::fixed(Qt::black);
    ui::setPaletteColor(text_, QPalette::Base, black);
    ui::setPaletteColor(text_->viewport(), QPalette::Base, black);
    ui::setPaletteColor(text_, QPalette::Text, ui::DynamicColor::fixed(ui::SystemColor::green().dark));
    column->addWidget(text_, 1);

    connect(&telemetry_, &LiveTelemetry::samplesChanged, this, &DebugDataView::samplesChanged);
    connect(&tests_, &TestControl::isRunningChanged, this, &DebugDataView::refresh);
    refresh();
}

bool DebugDataView::autoScroll() const
{
    return autoScroll_->isChecked();
}

QString DebugDataView::dumpText() const
{
    const MetricSample* latest = telemetry_.latestSample();
    // The pointer leads into the telemetry or previousSample_ and is used only within this call.
    const MetricSample* shown = latest != nullptr ? latest : (previousSample_ ? &*previousSample_ : nullptr);
    return RawTelemetryText::dumpText({.profile = &telemetry_.profile(),
                                       .shown = shown,
                                       .isRunning = tests_.isRunning(),
                                       .sampleCount = qsizetype(telemetry_.samples().size()),
                                       .neUnitStates = diagnostics_.readNEUnitStates()});
}

void DebugDataView::copyDump()
{
    QGuiApplication::clipboard()->setText(dumpText());
}

void DebugDataView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The widget already counts as visible when its show event arrives, so refresh() passes its
    // check and catches up on changes made while hidden.
    refresh();
}

void DebugDataView::samplesChanged()
{
    const std::size_t count = telemetry_.samples().size();
    // A signal that leaves the count unchanged still refreshes the text, but neither stores a
    // sample nor scrolls.
    const bool countChanged = count != lastSampleCount_;
    lastSampleCount_ = count;
    if (countChanged) {
        // When the samples are cleared there is no latest one, and the copy stored earlier is kept
        // for dumpText().
        if (const MetricSample* latest = telemetry_.latestSample()) {
            previousSample_ = *latest;
        }
    }
    refresh();
    // Comes after refresh(), which puts the old scroll position back and may change the scroll
    // range.
    if (countChanged && autoScroll()) {
        text_->verticalScrollBar()->setValue(text_->verticalScrollBar()->maximum());
    }
}

void DebugDataView::refresh()
{
    // Only a window on screen reads the registry and rewrites its text.
    if (!isVisible()) {
        return;
    }
    const QString text = dumpText();
    // Rewriting equal text would drop the user's selection for nothing.
    if (text == text_->toPlainText()) {
        return;
    }
    // setPlainText() sends the view back to the top, so the position is saved and restored;
    // setValue() limits it if the new text is shorter.
    QScrollBar* bar = text_->verticalScrollBar();
    const int position = bar->value();
    text_->setPlainText(text);
    bar->setValue(position);
}
