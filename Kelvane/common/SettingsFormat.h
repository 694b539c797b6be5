#pragma once

// The format of the settings files (the application's settings and the
// updater's): Qt's INI format, the one QSettings::IniFormat reads and writes,
// read and written here so that a save is checked whole. Qt's own INI writer
// hands its last bytes to the disk only when it renames its temporary file
// over the settings, and does not look at how that went: on a full disk the
// settings became a cut-off file and QSettings said all was well. Here every
// write, the flush and the sync to the disk are checked first; when one
// fails, QSettings keeps the earlier file whole, removes its temporary and
// reports QSettings::AccessError.
//
// The text is Qt's: sections of the first key component ("[General]" for
// keys without one), keys with Qt's % escapes, values with Qt's escapes,
// quotes and markers (@ByteArray, @Variant, @Invalid, @String, @Rect, @Size,
// @Point, @DateTime), lists separated by ", ". Sections and keys are written
// in name order.

#include <QByteArray>
#include <QByteArrayView>
#include <QSettings>
#include <QString>

#include <optional>

namespace SettingsFormat {

// The format to open settings with, in place of QSettings::IniFormat:
// registered once, with the extension "ini", so that the files keep their
// names and places.
QSettings::Format ini();

// Writes the settings' changes to their file now (QSettings::sync()) and
// gives why that failed, if it did: the system's reason where the file's
// text could not be written ("No space left on device"), otherwise what
// QSettings says went wrong.
std::optional<QString> save(QSettings& settings);

// The file's text for the settings, as Qt's INI writer makes it.
QByteArray encode(const QSettings::SettingsMap& settings);
// The settings a file's text holds, as Qt's INI reader reads them. False
// when a line is not understood (the lines that are still count).
bool decode(QByteArrayView text, QSettings::SettingsMap& settings);

}  // namespace SettingsFormat
