#pragma once

// The test control row: raw-telemetry button and thermal status on the left,
// the duration presets (with the status line), the preparation indicator
// (with its note) or the clock in the middle, and one action button on the
// right. The columns take the widths the presenter gives for the row's
// width; the row grows by the status line or the note, wrapped to the middle
// column, while either shows. The row copies a
// TestControlRowState and reports clicks; it decides nothing itself.

#include <QWidget>

#include <optional>
#include <vector>

#include "dashboard/TestControlRowPresenter.h"

class CapsuleButton;
class InlineButton;
class QLabel;
class QStackedWidget;

class TestControlRow : public QWidget {
    Q_OBJECT

public:
    explicit TestControlRow(QWidget* parent = nullptr);

    void setState(const TestControlRowState& state);
    QSize sizeHint() const override { return {830, height()}; }
    QSize minimumSizeHint() const override { return {0, height()}; }
    const std::optional<TestControlRowState>& state() const { return state_; }

    // The current column widths (for tests).
    ControlRowWidths columnWidths() const;
    CapsuleButton* actionButton() const { return action_; }
    InlineButton* rawTelemetryButton() const { return rawTelemetry_; }
    InlineButton* presetButton(DurationPreset preset) const;
    QLabel* thermalStateLabel() const { return thermalState_; }
    QLabel* statusLineLabel() const { return statusLine_; }
    QLabel* preparingMessageLabel() const { return preparingMessage_; }
    QLabel* preparingNoteLabel() const { return preparingNote_; }
    QLabel* clockLabel() const { return clock_; }
    QLabel* elapsedLabel() const { return elapsed_; }

signals:
    void rawTelemetryClicked();
    void presetChosen(DurationPreset preset);
    void actionClicked(TestAction action);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    // The sections, each made with its widgets (in this order).
    QWidget* makeLeftColumn();
    QWidget* makePresetsPage();
    QWidget* makePreparingPage();
    QWidget* makeClockPage();
    QWidget* makeRightColumn();
    void applyWidths();
    // The row's height for what its middle column shows; then the widths.
    void fitHeight();
    void showPresetSelection(DurationPreset selected);

    int baseHeight_ = 0;  // the row without its status line: the clock and its caption fit
    QWidget* left_ = nullptr;
    QStackedWidget* middle_ = nullptr;
    QWidget* right_ = nullptr;
    InlineButton* rawTelemetry_ = nullptr;
    QLabel* thermalState_ = nullptr;
    std::vector<InlineButton*> presets_;
    QLabel* statusLine_ = nullptr;
    QWidget* preparingPage_ = nullptr;
    QLabel* preparingMessage_ = nullptr;
    QLabel* preparingNote_ = nullptr;
    QLabel* clock_ = nullptr;
    QLabel* elapsed_ = nullptr;
    CapsuleButton* action_ = nullptr;
    std::optional<TestControlRowState> state_;
};
