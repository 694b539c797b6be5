#pragma once

// Load generators for the application model's tests: every call is written
// down in order; nothing is loaded.

#include <QString>
#include <QStringList>

#include <optional>

#include "session/StressLoad.h"

class FakeStressLoad final : public StressLoad {
public:
    bool prepareNeuralEngine() override
    {
        calls.append(QStringLiteral("prepareNeuralEngine"));
        if (prepareSucceeds) {
            inferences = 0;
        }
        return prepareSucceeds;
    }
    void startNeuralEngine() override
    {
        calls.append(QStringLiteral("startNeuralEngine"));
        running = true;
    }
    void startGPU() override
    {
        calls.append(QStringLiteral("startGPU"));
        running = true;
    }
    void startCPU(int workers) override
    {
        calls.append(QStringLiteral("startCPU ") + QString::number(workers));
        running = true;
    }
    bool startAll() override
    {
        calls.append(QStringLiteral("startAll"));
        running = true;
        inferences = 0;
        return prepareSucceeds;
    }
    void stopAll() override
    {
        calls.append(QStringLiteral("stopAll"));
        running = false;
        inferences.reset();
    }
    std::optional<std::uint64_t> neCompletedInferences() const override { return inferences; }

    bool prepareSucceeds = true;
    bool running = false;
    std::optional<std::uint64_t> inferences;
    QStringList calls;
};
