#pragma once

// The alert that tells the user a step they asked for failed, and why: a
// warning with one OK button, modal to the window it belongs to, its texts
// plain, gone once closed. It opens without waiting for the user.

#include <QMessageBox>
#include <QString>

class QWidget;

namespace ui {

QMessageBox* openFailureAlert(QWidget* window, const QString& title, const QString& detail);

}  // namespace ui
