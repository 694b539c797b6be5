/*
 * Bounds the live window: a sample joins at the back, and past 600 the excess leaves the front
 * before the one signal.
 */
#include "session/faces/LiveTelemetry.h"

LiveTelemetry::LiveTelemetry(SystemProfile profile, QObject* parent)
    : QObject(parent)
    , profile_(std::move(profile))
{}

void LiveTelemetry::appendSample(MetricSample sample)
{
    samples_.push_back(std::move(sample));
    if (samples_.size() > windowLimit) {
        samples_.erase(samples_.begin(), samples_.begin() + static_cast<std::ptrdiff_t>(samples_.size() - windowLimit));
    }
    emit samplesChanged();
}
