#pragma once

// Small pieces the update windows share: fonts in device-independent pixels,
// plain-text labels, and the application's icon.

#include <QFont>
#include <QLabel>
#include <QString>

class QWidget;

namespace updatewidgets {

QFont pixelFont(int pixelSize, QFont::Weight weight = QFont::Normal);
// A label showing its text verbatim, selectable when asked, wrapping.
QLabel* plainLabel(const QString& text, const QFont& font, QWidget* parent = nullptr, bool selectable = false);
// The secondary and tertiary text styles.
void setSecondary(QLabel* label);
void setTertiary(QLabel* label);
// The application's icon at the given size; an empty square without one.
QLabel* applicationIcon(int size, QWidget* parent = nullptr);

}  // namespace updatewidgets
