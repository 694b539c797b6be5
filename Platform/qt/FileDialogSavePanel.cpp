/*
 * Asks for a save location with a modal Qt file dialog and returns the chosen path, or nothing
 * when the user cancels. The folder of an accepted choice is remembered in the panel, so the next
 * run starts there.
 */
#include "Platform/SavePanel.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStringList>

namespace platform {

namespace {

QString nameFilter(ContentType type)
{
    switch (type) {
    case ContentType::commaSeparatedText: return QStringLiteral("Comma-separated text (*.csv)");
    case ContentType::pdf: return QStringLiteral("PDF document (*.pdf)");
    case ContentType::plainText: return QStringLiteral("Plain text (*.txt)");
    }
    return {};
}

}  // namespace

std::optional<QString> FileDialogSavePanel::runModal(const SavePanelRequest& request)
{
    QFileDialog dialog(QApplication::activeWindow());
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    QStringList filters;
    for (ContentType type : request.allowedContentTypes) {
        filters.append(nameFilter(type));
    }
    // Without allowed types there is no first type to take a suffix from, so front() is reached
    // only behind this test.
    if (!filters.isEmpty()) {
        dialog.setNameFilters(filters);
        dialog.setDefaultSuffix(preferredFilenameExtension(request.allowedContentTypes.front()));
    }
    // The folder is set before the name, so that a bare suggested name is placed in it.
    dialog.setDirectory(startFolder());
    dialog.selectFile(request.suggestedFileName);
    if (dialog.exec() != QDialog::Accepted) {
        return std::nullopt;
    }
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty() || chosen.front().isEmpty()) {
        return std::nullopt;
    }
    // Reached only after acceptance: a cancelled dialog leaves the remembered folder as it was.
    lastFolder_ = QFileInfo(chosen.front()).absolutePath();
    return chosen.front();
}

QString FileDialogSavePanel::startFolder() const
{
    for (const QString& folder :
         {lastFolder_, QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation), QDir::homePath()}) {
        // A remembered folder may have been removed or unmounted since, so each candidate must
        // still be a directory.
        if (!folder.isEmpty() && QFileInfo(folder).isDir()) {
            return folder;
        }
    }
    return QDir::rootPath();
}

}  // namespace platform
