/*
 * Puts an icon in the system tray, when there is one, and toggles a popup panel from it. The
 * model's test state reaches the icon through followRunning(), and a click reaches togglePanel().
 * Without a tray, tray_ stays null and symbol_ is still kept up to date.
 */
#include "shell/MenuBarExtra.h"

#include <QApplication>
#include <QCursor>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QVBoxLayout>

#include "session/AppModel.h"
#include "ui/Symbols.h"

MenuBarExtra::MenuBarExtra(AppModel& model, std::function<QWidget*()> makePanel,
                           const std::function<void(const QString&)>& log, std::optional<bool> trayAvailable,
                           QObject* parent)
    : QObject(parent)
    , model_(model)
    , makePanel_(std::move(makePanel))
{
    // value_or() evaluates its argument first, so the platform is asked even when the caller
    // passes a value; the passed value wins.
    const bool available = trayAvailable.value_or(QSystemTrayIcon::isSystemTrayAvailable());
    if (available) {
        tray_ = new QSystemTrayIcon(this);
        tray_->setToolTip(QStringLiteral("Kelvane"));
        connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
            if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::Context) {
                const QRect area = tray_->geometry();
                togglePanel(area.isValid() ? area.bottomLeft() : QCursor::pos());
            }
        });
    } else if (log) {
        log(QStringLiteral("MenuBarExtra: the desktop has no system tray; going on without the menu-bar extra"));
    }
    // Sets the icon before show(), so that the tray never shows an entry without an image.
    followRunning();
    connect(&model_.tests(), &TestControl::isRunningChanged, this, &MenuBarExtra::followRunning);
    if (tray_ != nullptr) {
        tray_->show();
    }
}

MenuBarExtra::~MenuBarExtra()
{
    // The panel has no parent to delete it. The QPointer is null if it was never built or is
    // already gone, and deleting null does nothing.
    delete panel_.data();
}

void MenuBarExtra::followRunning()
{
    symbol_ = symbolFor(model_.tests().isRunning());
    if (tray_ != nullptr) {
        // The panel's colour is the desktop's, not ours: a light symbol
        // outlined in dark reads on a dark and on a light panel alike.
        tray_->setIcon(Symbols::outlinedIcon(symbol_, 22));
    }
}

void MenuBarExtra::togglePanel(const QPoint& anchor)
{
    if (panel_ && panel_->isVisible()) {
        panel_->hide();
        return;
    }
    if (!panel_) {
        // A popup closes itself when the user clicks elsewhere, as the panel should.
        panel_ = new QWidget(nullptr, Qt::Popup);
        panel_->setWindowTitle(QStringLiteral("Kelvane"));
        auto* layout = new QVBoxLayout(panel_);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(makePanel_());
        panel_->adjustSize();
    }
    // Keep the panel on the screen of the anchor.
    QRect frame(anchor, panel_->sizeHint());
    if (const QScreen* screen = QGuiApplication::screenAt(anchor)) {
        const QRect available = screen->availableGeometry();
        // With the screen's right edge at 1919, a 300-wide panel anchored at x = 1900 moves left
        // to x = 1620.
        frame.moveRight(std::min(frame.right(), available.right()));
        if (frame.bottom() > available.bottom()) {
            // No room below: the panel opens upwards, its bottom edge at the anchor.
            frame.moveBottom(anchor.y());
        }
        // Top and left are clamped last, so a panel larger than the screen keeps its top-left
        // corner visible.
        frame.moveTop(std::max(frame.top(), available.top()));
        frame.moveLeft(std::max(frame.left(), available.left()));
    }
    panel_->move(frame.topLeft());
    panel_->show();
}
