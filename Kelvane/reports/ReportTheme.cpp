/*
 * Builds a complete light or dark palette from fixed colours, starting from a default palette and
 * replacing the roles listed here. Text is black or white at 85 % opacity (217 of 255), so it
 * takes on some of the background it is drawn on.
 */
#include "reports/ReportTheme.h"

namespace ReportTheme {

QPalette palette(bool dark)
{
    QPalette palette;
    const QColor window = dark ? QColor(30, 30, 30) : QColor(246, 246, 246);
    const QColor text = dark ? QColor(255, 255, 255, 217) : QColor(0, 0, 0, 217);
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::Base, dark ? QColor(40, 40, 40) : QColor(255, 255, 255));
    palette.setColor(QPalette::AlternateBase, dark ? QColor(48, 48, 48) : QColor(240, 240, 240));
    palette.setColor(QPalette::Button, dark ? QColor(60, 60, 60) : QColor(255, 255, 255));
    palette.setColor(QPalette::Highlight, dark ? QColor(10, 132, 255) : QColor(0, 122, 255));
    // A control that cannot be used shows its text dimmed, as on the desktop.
    const QColor disabledText = dark ? QColor(255, 255, 255, 64) : QColor(0, 0, 0, 64);
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        // Without a group, setColor writes the active, inactive and disabled colours alike, so the
        // dimmed one has to be set after it.
        palette.setColor(role, text);
        palette.setColor(QPalette::Disabled, role, disabledText);
    }
    return palette;
}

}  // namespace ReportTheme
