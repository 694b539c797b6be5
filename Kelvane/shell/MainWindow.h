#pragma once

// The main window: the application's one main window, titled "Kelvane –
// Stress Test: Power and Thermal Telemetry for Mac", 1220 × 880 by default.
// It shows one content at a time (KelvaneApp chooses it); its size limits
// follow that content's (the dashboard's minimum, the unsupported-chip
// screen's fixed size). Of the window state only its geometry is kept across
// launches. Closing it asks the application to quit (closing()).

#include <QMainWindow>

#include <optional>

class QSettings;

class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    // Restores the saved geometry from the settings when there are any.
    explicit MainWindow(QSettings* settings = nullptr, QWidget* parent = nullptr);
    ~MainWindow() override;

    // Shows the content in place of the previous one, which is deleted; null
    // shows an empty window.
    void setContent(QWidget* content);
    QWidget* content() const { return content_; }

    // Floats the window above normal windows (a test is running) or returns
    // it to the normal level.
    void setFloating(bool floating);
    bool isFloating() const { return windowFlags().testFlag(Qt::WindowStaysOnTopHint); }

    // Stores the geometry in the settings; why that failed, if it did.
    std::optional<QString> saveWindowGeometry();

signals:
    // The user closed the window.
    void closing();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QSettings* settings_;
    QWidget* content_ = nullptr;
};
