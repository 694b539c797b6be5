#include "shell/MainWindow.h"

#include <QCloseEvent>
#include <QLayout>
#include <QScreen>
#include <QSettings>
#include <QWindow>

#include "common/SettingsFormat.h"
#include "shell/MainWindowPlacement.h"
#include "shell/WindowFactory.h"
#include "shell/WindowLevel.h"

namespace {

const QString geometryKey = QStringLiteral("mainWindowGeometry");

}  // namespace

MainWindow::MainWindow(QSettings* settings, QWidget* parent)
    : QMainWindow(parent)
    , settings_(settings)
{
    setWindowTitle(WindowFactory::mainWindowTitle);
    // The window takes its content's minimum and maximum size.
    layout()->setSizeConstraint(QLayout::SetMinAndMaxSize);
    setContent(nullptr);
    QSize preferred = WindowFactory::mainWindowSize;
    std::optional<QPoint> at;
    if (settings_ != nullptr) {
        const QByteArray saved = settings_->value(geometryKey).toByteArray();
        if (!saved.isEmpty() && restoreGeometry(saved)) {
            preferred = size();
            at = pos();
        }
    }
    placeOnScreen(preferred, at);
}

MainWindow::~MainWindow() = default;

void MainWindow::setContent(QWidget* content)
{
    if (content == nullptr) {
        content = new QWidget;  // an empty, transparent view
    }
    content_ = content;
    contentMinimum_ = content->minimumSize();
    contentMaximum_ = content->maximumSize();
    setCentralWidget(content);  // deletes the previous content
    // The content's size limits hold at once, not on a later turn.
    if (isVisible()) {
        content->show();
    }
    fitContentToScreen();
    // A fixed-size content makes a fixed-size window.
    if (content->minimumSize() == content->maximumSize()) {
        resize(content->minimumSize());
    }
}

QMargins MainWindow::knownFrame() const
{
    // The window's own, fresh: the widget's copy changes only as the window
    // moves or resizes, and the frame may come after both.
    const QWindow* native = windowHandle();
    return native != nullptr && isVisible() ? native->frameMargins() : QMargins();
}

void MainWindow::fitContentToScreen()
{
    content_->setMinimumSize(contentMinimum_);
    content_->setMaximumSize(contentMaximum_);
    layout()->activate();
    const QScreen* screen = this->screen();
    if (screen == nullptr) {
        return;
    }
    const QSize minimum = minimumSize();
    const MainWindowPlacement::Placement placement =
        MainWindowPlacement::fit(screen->availableGeometry(), knownFrame(), size(), minimum);
    const QSize fitted = placement.minimumSize;
    if (fitted != minimum) {
        const QSize shortfall = minimum - fitted;
        content_->setMinimumSize((contentMinimum_ - shortfall).expandedTo(QSize(0, 0)));
        if (contentMinimum_ == contentMaximum_) {
            content_->setMaximumSize(content_->minimumSize());
        }
        layout()->activate();
    }
    // A content's larger minimum may have grown the window past the screen
    // before it gave way.
    if (placement.size != size()) {
        resize(placement.size);
    }
}

void MainWindow::placeOnScreen(QSize preferred, std::optional<QPoint> at)
{
    fitContentToScreen();
    const QScreen* screen = this->screen();
    if (screen == nullptr) {
        resize(preferred);
        return;
    }
    const QMargins frame = knownFrame();
    const MainWindowPlacement::Placement placement =
        MainWindowPlacement::fit(screen->availableGeometry(), frame, preferred, minimumSize(), at);
    // Placed by the window's own corner, as every resize is: the window
    // manager reads each request by the corner of the last one, and a place
    // given by the frame's corner could move the window by its title bar.
    setGeometry(QRect(placement.frame.topLeft() + QPoint(frame.left(), frame.top()), placement.size));
}

void MainWindow::placeInFrame()
{
    if (!placedWithoutFrame_) {
        return;
    }
    const QMargins frame = knownFrame();
    if (frame.isNull()) {
        return;
    }
    placedWithoutFrame_ = false;
    placeOnScreen(size(), geometry().topLeft() - QPoint(frame.left(), frame.top()));
}

bool MainWindow::event(QEvent* event)
{
    const bool handled = QMainWindow::event(event);
    switch (event->type()) {
    case QEvent::Show:
        if (QWindow* native = windowHandle()) {
            native->installEventFilter(this);
        }
        placeInFrame();
        break;
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::WindowActivate: placeInFrame(); break;
    default: break;
    }
    return handled;
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event)
{
    // Mapped in its frame: the frame is known from here on. Placed once the
    // window has handled the exposure.
    if (placedWithoutFrame_ && watched == windowHandle() && event->type() == QEvent::Expose) {
        QMetaObject::invokeMethod(this, &MainWindow::placeInFrame, Qt::QueuedConnection);
    }
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::setFloating(bool floating)
{
    if (floating != isFloating()) {
        WindowLevel::setFloating(*this, floating);
    }
}

bool MainWindow::isFloating() const
{
    return WindowLevel::isFloating(*this);
}

std::optional<QString> MainWindow::saveWindowGeometry()
{
    if (settings_ == nullptr) {
        return std::nullopt;
    }
    settings_->setValue(geometryKey, saveGeometry());
    return SettingsFormat::save(*settings_);
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    // The quit that follows saves the geometry.
    event->accept();
    emit closing();
}
