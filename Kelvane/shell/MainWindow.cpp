#include "shell/MainWindow.h"

#include <QCloseEvent>
#include <QLayout>
#include <QSettings>
#include <QWindow>

#include "common/SettingsFormat.h"
#include "shell/WindowFactory.h"

namespace {

const QString geometryKey = QStringLiteral("mainWindowGeometry");

}  // namespace

MainWindow::MainWindow(QSettings* settings, QWidget* parent)
    : QMainWindow(parent)
    , settings_(settings)
{
    setWindowTitle(WindowFactory::mainWindowTitle);
    resize(WindowFactory::mainWindowSize);
    // The window takes its content's minimum and maximum size.
    layout()->setSizeConstraint(QLayout::SetMinAndMaxSize);
    setContent(nullptr);
    if (settings_ != nullptr) {
        const QByteArray saved = settings_->value(geometryKey).toByteArray();
        if (!saved.isEmpty()) {
            restoreGeometry(saved);
        }
    }
}

MainWindow::~MainWindow() = default;

void MainWindow::setContent(QWidget* content)
{
    if (content == nullptr) {
        content = new QWidget;  // an empty, transparent view
    }
    content_ = content;
    setCentralWidget(content);  // deletes the previous content
    // The content's size limits hold at once, not on a later turn.
    if (isVisible()) {
        content->show();
    }
    layout()->activate();
    // A fixed-size content makes a fixed-size window.
    if (content->minimumSize() == content->maximumSize()) {
        resize(content->minimumSize());
    }
}

void MainWindow::setFloating(bool floating)
{
    if (floating == isFloating()) {
        return;
    }
    Qt::WindowFlags flags = windowFlags();
    flags.setFlag(Qt::WindowStaysOnTopHint, floating);
    // Told to the window system in place. setWindowFlags() would hide the
    // window and map it anew, above every window opened meanwhile: the
    // report of the test that has just ended would open behind it.
    overrideWindowFlags(flags);
    if (QWindow* window = windowHandle()) {
        window->setFlags(flags);
    }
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
