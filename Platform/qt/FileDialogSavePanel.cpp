#include "Platform/SavePanel.h"

#include <QApplication>
#include <QFileDialog>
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
    if (!filters.isEmpty()) {
        dialog.setNameFilters(filters);
        dialog.setDefaultSuffix(preferredFilenameExtension(request.allowedContentTypes.front()));
    }
    dialog.selectFile(request.suggestedFileName);
    if (dialog.exec() != QDialog::Accepted) {
        return std::nullopt;
    }
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty() || chosen.front().isEmpty()) {
        return std::nullopt;
    }
    return chosen.front();
}

}  // namespace platform
