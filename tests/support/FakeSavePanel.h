#pragma once

// A save panel that answers with the path the test set (nothing: cancelled)
// and keeps the request it was shown.

#include <QString>

#include <optional>

#include "Platform/SavePanel.h"

class FakeSavePanel final : public platform::SavePanel {
public:
    std::optional<QString> runModal(const platform::SavePanelRequest& request) override
    {
        ++runs;
        lastRequest = request;
        return answer;
    }

    std::optional<QString> answer;
    int runs = 0;
    platform::SavePanelRequest lastRequest;
};
