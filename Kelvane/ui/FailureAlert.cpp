/*
 * Builds a warning box, opens it without blocking and returns it while it is still showing.
 */
#include "ui/FailureAlert.h"

#include <QLabel>
#include <QWidget>

namespace ui {

QMessageBox* openFailureAlert(QWidget* window, const QString& title, const QString& detail)
{
    auto* alert = new QMessageBox(QMessageBox::Warning, title, title, QMessageBox::Ok, window);
    alert->setObjectName(QStringLiteral("failureAlert"));
    alert->setTextFormat(Qt::PlainText);
    alert->setInformativeText(detail);
    // The detail names a file, which may look like markup.
    if (auto* label = alert->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"))) {
        label->setTextFormat(Qt::PlainText);
    }
    // The box deletes itself once closed, so a caller must not use the returned pointer after
    // that.
    alert->setAttribute(Qt::WA_DeleteOnClose);
    // Without a window to block, the box blocks the whole application.
    alert->setWindowModality(window != nullptr ? Qt::WindowModal : Qt::ApplicationModal);
    alert->open();
    return alert;
}

}  // namespace ui
