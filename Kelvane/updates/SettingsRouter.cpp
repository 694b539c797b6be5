/*
 * Stores the new tab before announcing it, so slots calling tab() already see it.
 */
#include "updates/SettingsRouter.h"

void SettingsRouter::setTab(const QString& tab)
{
    if (tab == tab_) {
        return;
    }
    tab_ = tab;
    emit tabChanged(tab_);
}
