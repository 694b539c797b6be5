#pragma once

// The save panel: asks the user where to save a file, modally. The stand-in
// for a save panel run with a suggested name and a list of allowed content
// types.

#include <QString>

#include <optional>
#include <vector>

namespace platform {

enum class ContentType {
    commaSeparatedText,  // ".csv"
    pdf,                 // ".pdf"
    plainText,           // ".txt"
};

// The file-name extension of a content type, without the point.
inline QString preferredFilenameExtension(ContentType type)
{
    switch (type) {
    case ContentType::commaSeparatedText: return QStringLiteral("csv");
    case ContentType::pdf: return QStringLiteral("pdf");
    case ContentType::plainText: return QStringLiteral("txt");
    }
    return {};
}

struct SavePanelRequest {
    QString suggestedFileName;
    std::vector<ContentType> allowedContentTypes;
};

class SavePanel {
public:
    virtual ~SavePanel() = default;

    // The path the user confirmed, or nothing when the panel was cancelled
    // or gave no path. Blocks in a modal loop on the GUI thread.
    virtual std::optional<QString> runModal(const SavePanelRequest& request) = 0;
};

// The panel of the desktop: a Qt file dialog, parented to the active window.
// It opens in the folder of the last file saved through it, else in the
// user's Documents folder, else in the home folder: never in the working
// directory the application happened to be started in.
class FileDialogSavePanel final : public SavePanel {
public:
    std::optional<QString> runModal(const SavePanelRequest& request) override;

    // The folder the next panel opens in.
    QString startFolder() const;

private:
    QString lastFolder_;  // of the last file confirmed; empty before the first
};

}  // namespace platform
