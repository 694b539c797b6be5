#include "SensorDaemonService.h"

using telemox::SensorDaemonReplyHandler;

void SensorDaemonService::fetchLatestPlistWithReply(SensorDaemonReplyHandler reply)
{
    // The loop runs one message at a time, so the test and the start are one
    // step: two messages that arrive together start at most one child.
    if (!runner_.isChildRunning()) {
        runner_.startUnlessBackingOff();
    }
    // A sample older than the runner's lifetime is answered as none.
    std::optional<std::vector<std::uint8_t>> data;
    if (const PowermetricsRunner::Sample latest = runner_.freshLatest()) {
        data.emplace(latest->begin(), latest->end());
    }
    reply(std::move(data), std::nullopt);
}
