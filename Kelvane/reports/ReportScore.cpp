/*
 * Follows one report's score from the first check to the opened page. checkScoreStatus() asks
 * whether the score is online, and its answer makes the publish button appear;
 * publishButtonAction() then opens the known page or starts a ScorePublication. That object works
 * on copies of the report and services and hands its outcome back through update(), the one place
 * where the view state changes and the signal is sent. Its paths finish in end(), which frees the
 * button again.
 */
#include "reports/ReportScore.h"

#include <QPointer>
#include <QTimer>

#include <memory>

#include "history/StabilityScore.h"
#include "Platform/Workspace.h"
#include "reports/ScoreService.h"
#include "web/WebClient.h"
#include "web/WebService.h"

namespace {

// Given to the two posts, the publication and the samples; the status question and the check leave
// the request's own default in place.
constexpr std::chrono::milliseconds kPostTimeout{60'000};

WebRequest jsonPost(const QUrl& url, QByteArray body)
{
    return WebRequest{.url = url,
                      .method = "POST",
                      .headers = {{"Content-Type", "application/json"}},
                      .body = std::move(body),
                      .timeout = kPostTimeout};
}

}  // namespace

// One publication: the status question, the publication, the samples upload
// and the claim page, each step in the completion of the one before. It keeps
// itself alive through those completions, not through the view.
class ScorePublication : public std::enable_shared_from_this<ScorePublication> {
public:
    // Copies the report and the services, since the owner may be destroyed while requests are
    // still running.
    ScorePublication(ReportScore& owner, QString testID)
        : owner_(&owner)
        , data_(owner.data_)
        , services_(owner.services_)
        , testID_(std::move(testID))
    {}

    // The object must already be held by a shared_ptr, or shared_from_this() throws. Without a
    // usable status address the question is skipped and publishing begins at once.
    void start()
    {
        const std::optional<QUrl> status =
            WebService::endpoint(services_.webServiceBaseURL, ScoreService::statusPath());
        if (!status) {
            publish();
            return;
        }
        // Only an HTTP reply that reports maintenance stops the publication. A request that fails
        // altogether does not count as maintenance, and the publication is still tried.
        services_.webClient->send(WebRequest{.url = *status}, [self = shared_from_this()](const WebResponse& response) {
            if (response.isHTTPResponse() && ScoreService::isUnderMaintenance(response.body)) {
                if (self->owner_) {
                    self->owner_->update([](ScoreViewState& state) { state.showMaintenanceAlert = true; });
                }
                self->end();
                return;
            }
            self->publish();
        });
    }

private:
    void publish()
    {
        const double score = overallStabilityPercent(data_.samples);
        // The caller's lookup takes precedence over the built-in one. A model found in neither way
        // is published under its raw identifier.
        const std::optional<MacModelEntry> row = services_.modelLookup ? services_.modelLookup(data_.profile.model)
                                                                       : MacModelEntry::lookup(data_.profile.model);
        const QString modelName = row ? row->name : data_.profile.model;
        const std::optional<QUrl> url =
            WebService::endpoint(services_.webServiceBaseURL, ScoreService::publicationPath());
        const std::optional<QByteArray> body = ScoreService::publicationBody(data_, testID_, modelName, score);
        if (!url || !body) {
            end();
            return;
        }
        services_.webClient->send(jsonPost(*url, *body), [self = shared_from_this()](const WebResponse& response) {
            const auto accepted = ScoreService::readPublicationReply(response.statusCode, response.body,
                                                                     self->services_.allowLoopbackHTTPForTesting);
            if (!accepted) {
                self->end();
                return;
            }
            // The samples are uploaded only if the reply carries a score identifier to file them
            // under. The reply is copied into the inner lambda because it is a local of this
            // completion, which has returned by the time the upload ends.
            if (accepted->scoreID) {
                self->uploadSamples(*accepted->scoreID, [self, accepted = *accepted] { self->finish(accepted); });
            } else {
                self->finish(*accepted);
            }
        });
    }

    // Sends every sample, compressed when that works; whatever happens, then() runs once.
    void uploadSamples(std::int64_t scoreID, std::function<void()> then)
    {
        const std::optional<QByteArray> json = ScoreService::samplesBody(data_);
        const std::optional<QUrl> url =
            WebService::endpoint(services_.webServiceBaseURL, ScoreService::samplesPath(scoreID));
        if (!json || !url) {
            then();
            return;
        }
        WebRequest request = jsonPost(*url, *json);
        if (const std::optional<QByteArray> compressed = ScoreService::deflateRaw(*json)) {
            request.body = *compressed;
            request.headers.append(qMakePair(QByteArray("Content-Encoding"), QByteArray("deflate")));
        }
        // The request already holds the encoded samples, so the copy is released before the
        // upload. Nothing after this point may read data_.samples.
        data_.samples.clear();
        data_.samples.shrink_to_fit();
        // The reply is ignored, so a failed upload still leads to the claim page. The lambda in
        // then holds the shared pointer that keeps this object alive meanwhile.
        services_.webClient->send(request, [then = std::move(then)](const WebResponse&) { then(); });
    }

    void finish(const ScoreService::AcceptedPublication& accepted)
    {
        services_.workspace->openURL(accepted.claimURL);
        if (owner_) {
            owner_->update([&](ScoreViewState& state) {
                state.scoreIsOnline = true;
                state.scoreURL = accepted.claimText;
            });
        }
        end();
    }

    // Every path that stops or completes must come through here; one that did not would leave the
    // button disabled on "Publishing...".
    void end()
    {
        if (owner_) {
            owner_->scheduleSubmittingReset();
        }
    }

    // Becomes null when the owner is destroyed, so it is tested before each use in a completion.
    QPointer<ReportScore> owner_;
    ReportData data_;
    ReportScore::Services services_;
    QString testID_;
};

ReportScore::ReportScore(ReportData data, Services services, QObject* parent)
    : QObject(parent)
    , data_(std::move(data))
    , services_(std::move(services))
{
    // An identifier that fails the test is dropped here, once. The check and the publish button
    // then both stay off, and later code need only ask whether testID_ is set.
    if (data_.testID && ScoreService::isValidTestID(*data_.testID)) {
        testID_ = data_.testID;
    }
}

ReportScore::StatusSlot ReportScore::statusSlot() const
{
    if (!data_.completed) {
        return StatusSlot::interrupted;
    }
    // A check that fails leaves scoreCheckDone unset, so the slot stays empty rather than offering
    // to publish.
    return state_.scoreCheckDone && testID_ ? StatusSlot::publishButton : StatusSlot::nothing;
}

QString ReportScore::publishButtonTitle() const
{
    if (state_.isSubmitting) {
        return QStringLiteral("Publishing...");
    }
    return state_.scoreIsOnline ? QStringLiteral("View Online") : QStringLiteral("Publish & View Online");
}

QString ReportScore::publishButtonSymbol() const
{
    return !state_.isSubmitting && state_.scoreIsOnline ? QStringLiteral("safari") : QStringLiteral("arrow.up.circle");
}

ColorRole ReportScore::publishButtonTint() const
{
    return state_.scoreIsOnline ? ColorRole::blue : ColorRole::orange;
}

void ReportScore::checkScoreStatus()
{
    if (!data_.completed || !testID_ || services_.webClient == nullptr) {
        return;
    }
    const std::optional<QUrl> url =
        WebService::endpoint(services_.webServiceBaseURL, ScoreService::checkPath(*testID_));
    if (!url) {
        return;
    }
    services_.webClient->send(
        WebRequest{.url = *url}, [self = QPointer<ReportScore>(this)](const WebResponse& response) {
            if (!self || !response.isHTTPResponse()) {
                return;
            }
            const auto check = ScoreService::readCheckReply(response.body, self->services_.allowLoopbackHTTPForTesting);
            if (!check) {
                return;
            }
            // The three fields change in one update, so listeners get a single signal and never
            // see an online score with its address still to come.
            self->update([&](ScoreViewState& state) {
                state.scoreIsOnline = check->found;
                state.scoreURL = check->url ? std::optional<QString>(check->url->toString()) : std::nullopt;
                state.scoreCheckDone = true;
            });
        });
}

void ReportScore::publishButtonAction()
{
    if (statusSlot() != StatusSlot::publishButton || state_.isSubmitting) {
        return;
    }
    // A score that is online but has no address openableURL() accepts falls through and is
    // published again.
    if (state_.scoreIsOnline && state_.scoreURL) {
        if (const auto url = ScoreService::openableURL(*state_.scoreURL, services_.allowLoopbackHTTPForTesting)) {
            services_.workspace->openURL(*url);
            return;
        }
    }
    if (services_.webClient == nullptr || services_.workspace == nullptr) {
        return;
    }
    // The flag is set before the publication starts, so a second press is turned away by the test
    // above. The slot check there also guarantees that testID_ holds a value.
    update([](ScoreViewState& state) { state.isSubmitting = true; });
    std::make_shared<ScorePublication>(*this, *testID_)->start();
}

void ReportScore::dismissMaintenanceAlert()
{
    update([](ScoreViewState& state) { state.showMaintenanceAlert = false; });
}

// The change runs on a copy, and equal states send no signal. The new state is stored before the
// signal goes out, so a slot that reads state() sees it.
void ReportScore::update(const std::function<void(ScoreViewState&)>& change)
{
    ScoreViewState next = state_;
    change(next);
    if (next == state_) {
        return;
    }
    state_ = std::move(next);
    emit stateChanged();
}

void ReportScore::scheduleSubmittingReset()
{
    // With this object as context, the timer's call is dropped if the object is destroyed first.
    QTimer::singleShot(0, this, [this] { update([](ScoreViewState& state) { state.isSubmitting = false; }); });
}
