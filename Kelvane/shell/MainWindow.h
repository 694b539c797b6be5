#pragma once

// The main window: the application's one main window, titled "Kelvane –
// Stress Test: Power and Thermal Telemetry for Mac", 1220 × 880 by default.
// It shows one content at a time (KelvaneApp chooses it); its size limits
// follow that content's (the dashboard's minimum, the unsupported-chip
// screen's fixed size). It opens inside the available area of its screen:
// where the screen is smaller than its size or its content's minimum, both
// give way to the screen (MainWindowPlacement). It is placed before it
// shows, when the window manager's frame is not known yet, and once more
// with that frame as soon as the window manager has framed it. Of the window
// state only its geometry is kept across launches. Closing it asks the
// application to quit (closing()).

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
    bool isFloating() const;

    // Stores the geometry in the settings; why that failed, if it did.
    std::optional<QString> saveWindowGeometry();

signals:
    // The user closed the window.
    void closing();

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    // The frame the window manager put around the window; none while it has
    // none (not shown yet, or no window manager).
    QMargins knownFrame() const;
    // Sizes and places the window inside its screen's available area, from
    // the size and frame position it would have.
    void placeOnScreen(QSize preferred, std::optional<QPoint> at);
    // The same once, as soon as the window manager has framed the window:
    // its frame too must fit.
    void placeInFrame();
    // Lowers the content's minimum (and a fixed content's size) as far as it
    // takes for the window to fit the screen's available area; restores the
    // content's own where they fit.
    void fitContentToScreen();

    QSettings* settings_;
    QWidget* content_ = nullptr;
    QSize contentMinimum_;  // the content's own limits, before they gave way
    QSize contentMaximum_;
    // Placed before the window manager framed the window: placed again once
    // it has.
    bool placedWithoutFrame_ = true;
};
