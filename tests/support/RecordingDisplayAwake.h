/*
 * Hands out a token for each begun activity and marks it when it ends, so a test can compare the
 * counts and read the last options and reason. No lock guards these fields.
 */
#pragma once

// Records the display-awake activities the model begins and ends.

#include <QString>

#include <memory>
#include <vector>

#include "Platform/DisplayAwake.h"

class RecordingDisplayAwake final : public platform::DisplayAwake {
public:
    struct Token final : platform::DisplayAwakeActivity {
        bool ended = false;
    };

    std::shared_ptr<platform::DisplayAwakeActivity> beginActivity(platform::ActivityOptions options,
                                                                  const QString& reason) override
    {
        ++begins;
        lastOptions = options;
        lastReason = reason;
        auto token = std::make_shared<Token>();
        tokens.push_back(token);
        return token;
    }
    void endActivity(const std::shared_ptr<platform::DisplayAwakeActivity>& activity) override
    {
        // The cast gives null for no activity or one of another type; with the ended flag, ending
        // a token twice counts once, so held() stays at zero or above.
        auto* token = dynamic_cast<Token*>(activity.get());
        if (token != nullptr && !token->ended) {
            token->ended = true;
            ++ends;
        }
    }
    int held() const { return begins - ends; }

    int begins = 0;
    int ends = 0;
    platform::ActivityOptions lastOptions;
    QString lastReason;
    std::vector<std::shared_ptr<Token>> tokens;
};
