#pragma once

// The score of one report on the web service: the check made when the report
// comes on screen, the publish button (its place, label, tint and action), the
// publication with its samples upload, and the five pieces of view state that
// carry the outcome. One object per report view, on the GUI thread.
//
// A publication outlives the view that started it: it keeps only a guarded
// pointer to this object, so once the view is gone it still uploads and opens
// the claim page but writes no state. Nothing here logs or shows an error;
// every failure leaves the button as it was before the press.

#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

#include "model/ColorRole.h"
#include "model/ReportData.h"
#include "common/MacModelEntry.h"

class WebClient;
namespace platform {
class Workspace;
}

struct ScoreViewState {
    bool scoreCheckDone = false;
    bool scoreIsOnline = false;
    std::optional<QString> scoreURL;
    bool showMaintenanceAlert = false;
    bool isSubmitting = false;

    friend bool operator==(const ScoreViewState&, const ScoreViewState&) = default;
};

class ReportScore final : public QObject {
    Q_OBJECT

public:
    using ModelLookup = std::function<std::optional<MacModelEntry>(const QString& model)>;

    // Pointers are not owned and must outlive every publication (the
    // application's own client and workspace do).
    struct Services {
        WebClient* webClient = nullptr;
        QUrl webServiceBaseURL;
        platform::Workspace* workspace = nullptr;
        ModelLookup modelLookup;  // MacModelEntry::lookup when empty
        // Takes http addresses on the loopback interface from the service
        // (tests against a local server); never set by the application.
        bool allowLoopbackHTTPForTesting = false;
    };

    // What stands in the header bar's status slot.
    enum class StatusSlot {
        nothing,
        interrupted,  // "Test interrotto"
        publishButton,
    };

    ReportScore(ReportData data, Services services, QObject* parent = nullptr);

    const ScoreViewState& state() const { return state_; }
    // The stored test identifier when it is exactly 64 lower-case hex digits.
    const std::optional<QString>& testID() const { return testID_; }

    StatusSlot statusSlot() const;
    // "Publishing...", "Publish & View Online" or "View Online".
    QString publishButtonTitle() const;
    // The symbol's name: "arrow.up.circle" or "safari".
    QString publishButtonSymbol() const;
    // Blue once the score is online, else orange.
    ColorRole publishButtonTint() const;
    bool publishButtonEnabled() const { return !state_.isSubmitting; }

    // Asks the service whether this test's score is already published. Does
    // nothing for an interrupted test or one without a valid identifier.
    void checkScoreStatus();
    // Opens the published page, or publishes (once: a press while a
    // publication runs does nothing).
    void publishButtonAction();
    void dismissMaintenanceAlert();

signals:
    void stateChanged();

private:
    friend class ScorePublication;
    void update(const std::function<void(ScoreViewState&)>& change);
    // Sets isSubmitting back on a later turn of the event loop.
    void scheduleSubmittingReset();

    ReportData data_;
    Services services_;
    std::optional<QString> testID_;
    ScoreViewState state_;
};
