/*
 * Builds the message boxes of the update flow without blocking the caller. Each method gets a box
 * from box(), adds its buttons and calls open(), which returns before the user has answered. Only
 * offerUpdate() passes an answer on, through its callback.
 */
#include "updates/UpdatePrompts.h"

#include <QMessageBox>
#include <QPushButton>

#include "updates/VersionLabel.h"

namespace {

QMessageBox* box(QWidget* parent, QMessageBox::Icon icon, const QString& text, const QString& details = {})
{
    // NoButton leaves the buttons to the caller. The box lives on the heap because it outlasts the
    // call, and it deletes itself when closed.
    auto* message = new QMessageBox(icon, QStringLiteral("Kelvane Update"), text, QMessageBox::NoButton, parent);
    message->setAttribute(Qt::WA_DeleteOnClose);
    // Qt would otherwise guess the format and render text that looks like HTML.
    message->setTextFormat(Qt::PlainText);
    if (!details.isEmpty()) {
        message->setInformativeText(details);
    }
    return message;
}

}  // namespace

void UpdatePrompts::showUpToDate(const QString& installedLabel)
{
    QMessageBox* message = box(parent_, QMessageBox::Information, QStringLiteral("You're up to date."),
                               QStringLiteral("Kelvane ") + installedLabel + QStringLiteral(" is the newest version."));
    message->addButton(QMessageBox::Ok);
    message->open();
}

void UpdatePrompts::offerUpdate(const UpdateItem& item, const QString& installedLabel, std::function<void(bool)> reply)
{
    QMessageBox* message = box(parent_, QMessageBox::Question,
                               QStringLiteral("Kelvane ") + versionLabel(item.version, item.build) +
                                   QStringLiteral(" is available. You have ") + installedLabel + QStringLiteral("."),
                               QStringLiteral("Install it now? It starts the next time you open Kelvane."));
    message->setDetailedText(item.notes);  // plain text
    QPushButton* install = message->addButton(QStringLiteral("Install"), QMessageBox::AcceptRole);
    message->addButton(QStringLiteral("Not Now"), QMessageBox::RejectRole);
    message->setDefaultButton(install);
    // Closing the box in any way ends here, so Escape replies false just as Not Now does. The
    // pressed button is compared by pointer, since the result code of a custom button carries no
    // usable meaning. The box is also the connection's context, so the callback goes away with it.
    QObject::connect(message, &QMessageBox::finished, message,
                     [message, install, reply = std::move(reply)](int) { reply(message->clickedButton() == install); });
    message->open();
}

void UpdatePrompts::showInstalled(const UpdateItem& item)
{
    QMessageBox* message =
        box(parent_, QMessageBox::Information,
            QStringLiteral("Kelvane ") + versionLabel(item.version, item.build) + QStringLiteral(" is installed."),
            QStringLiteral("It starts the next time you open Kelvane."));
    message->addButton(QMessageBox::Ok);
    message->open();
}

void UpdatePrompts::showFailure(const QString& text)
{
    QMessageBox* message = box(parent_, QMessageBox::Warning, text);
    message->addButton(QMessageBox::Ok);
    message->open();
}
