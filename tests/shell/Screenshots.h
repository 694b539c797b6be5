#pragma once

// The parts of the screenshot program (Screenshots.cpp runs them in turn).

#include <QImage>
#include <QPalette>
#include <QString>

class QWidget;
class ShellRig;

namespace Screenshots {

// Shows the widget, lets it settle and writes it as <name>.png in the folder.
void save(QWidget* widget, const QString& name);
// Writes the image as <name>.png in the folder.
void saveImage(const QImage& image, const QString& name);
// The application's palette in the dark appearance.
QPalette darkPalette();
// The path of a further file in the folder.
QString path(const QString& fileName);

// The dashboard's live charts: idle and during a test, light and dark, and
// without privileged telemetry.
void liveCharts();
// The report windows (every chart, light and dark; an interrupted test), the
// history window empty and with rows, and the report's PDF page as
// report-pdf.pdf (scripts/screenshots renders it to PNG).
void reportWindows(ShellRig& rig);

}  // namespace Screenshots
