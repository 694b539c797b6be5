/*
 * Builds the screen's wording by plain concatenation, so a percent sign in the chip name is not
 * taken for a placeholder.
 */
#include "dashboard/UnsupportedChipTexts.h"

QString UnsupportedChipTexts::title()
{
    return QStringLiteral("Chip non supportato");
}

QString UnsupportedChipTexts::explanation(const QString& chipName)
{
    return QStringLiteral("Il chip ") + chipName +
           QStringLiteral(
               " non è attualmente nel catalogo Kelvane.\n"
               "Se ci invii questi dati, potremo integrarlo in un prossimo aggiornamento.");
}
