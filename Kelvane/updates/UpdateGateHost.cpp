/*
 * Swaps a window's content for a blocking screen and never swaps it back. Construction, the gate's
 * signal and each change of the test flag all lead to evaluate(), which does nothing while no
 * update is required or once the screen exists.
 */
#include "updates/UpdateGateHost.h"

#include "updates/RequiredUpdatePresenter.h"
#include "updates/UpdateGate.h"

UpdateGateHost::UpdateGateHost(UpdateGate& gate, ScreenFactory makeScreen, Log log, QWidget* parent)
    : QWidget(parent)
    , gate_(gate)
    , makeScreen_(std::move(makeScreen))
    , log_(std::move(log))
    , stack_(new QStackedLayout(this))
{
    connect(&gate_, &UpdateGate::requiredChanged, this, [this] { evaluate(); });
    // A requirement published before this host existed sends no further signal, so it has to be
    // picked up here.
    evaluate();
}

void UpdateGateHost::setContent(QWidget* content)
{
    if (content_) {
        stack_->removeWidget(content_);
        content_->deleteLater();
    }
    content_ = content;
    if (content_) {
        stack_->addWidget(content_);
        if (!screen_) {
            stack_->setCurrentWidget(content_);
        }
    }
}

void UpdateGateHost::setTestRunning(bool running)
{
    testRunning_ = running;
    evaluate();
}

void UpdateGateHost::evaluate()
{
    if (screen_ || !gate_.required()) {
        return;
    }
    if (!::showsRequiredUpdateScreen(true, testRunning_)) {
        if (!deferralLogged_) {
            deferralLogged_ = true;
            log_(requiredUpdateDeferredLogLine());
        }
        return;
    }
    // Adding the screen to the layout makes this host its parent, which takes over the ownership
    // released here.
    screen_ = makeScreen_().release();
    stack_->addWidget(screen_);
    stack_->setCurrentWidget(screen_);
    if (content_) {
        content_->hide();
    }
    emit requiredUpdateScreenShown();
}
