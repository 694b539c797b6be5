#pragma once

// The screen that replaces the dashboard on a chip without a sensor
// profile: the application's icon, "Chip non supportato" and the
// explanation with the chip's name, then the guided sensor report. Once a
// report was sent the application quits 3 s later.
//
// The sensor report is another window's view: its maker is handed in and
// receives the "sent" callback; without one, the screen keeps an empty
// place for it.

#include <QWidget>

#include <chrono>
#include <functional>

namespace ui {
class ParagraphLabel;
}

class UnsupportedChipView : public QWidget {
    Q_OBJECT

public:
    struct Services {
        // Builds the sensor report (with its Quit button) that calls
        // `onSent` after a successful send.
        std::function<QWidget*(std::function<void()> onSent, QWidget* parent)> makeSensorReport;
        // Ends the application after the delay (without stopping the model's work).
        std::function<void(std::chrono::milliseconds)> quitAfter;
    };

    UnsupportedChipView(const QString& chipName, Services services, QWidget* parent = nullptr);

    // The sensor report's "sent" callback: quits 3.0 s later.
    void quitAfterReportSent();

    ui::ParagraphLabel* explanation() const { return explanation_; }
    QWidget* sensorReportHost() const { return reportHost_; }

private:
    Services services_;
    ui::ParagraphLabel* explanation_;
    QWidget* reportHost_;
};
