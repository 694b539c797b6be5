/*
 * Fakes an updater controller for tests: it contacts nothing, counts starts, checks and preference
 * writes, and hands back whatever preferences it was last given.
 */
#pragma once

#include <QDateTime>
#include <QTimeZone>

#include "updates/UpdaterController.h"

// A controller that counts what it is asked; a check "happens" at 09:00 UTC
// on 2026-12-17.
struct RecordingController final : UpdaterController {
    void startUpdater() override { ++starts; }
    void checkForUpdates() override
    {
        ++checks;
        last = QDateTime(QDate(2026, 12, 17), QTime(9, 0), QTimeZone::utc());
    }
    bool automaticallyChecksForUpdates() const override { return checksOn; }
    // Both setters raise the same counter, even when the value stays the same, so writes cannot
    // tell which preference was set.
    void setAutomaticallyChecksForUpdates(bool on) override { checksOn = on, ++writes; }
    bool automaticallyDownloadsUpdates() const override { return downloadsOn; }
    void setAutomaticallyDownloadsUpdates(bool on) override { downloadsOn = on, ++writes; }
    std::optional<QDateTime> lastUpdateCheckDate() const override { return last; }

    int starts = 0;
    int checks = 0;
    int writes = 0;
    bool checksOn = true;
    bool downloadsOn = true;
    std::optional<QDateTime> last;
};
