#pragma once

// Where the load engines say how busy they keep the GPU and the Neural
// Engine. The machine model turns it into utilisation, power and heat.
// Every method may be called from any thread.

namespace platform {

class EngineActivity {
public:
    virtual ~EngineActivity() = default;

    // The share of the last moment (0 to 1) that the GPU spent on our work.
    virtual void setGpuBusyFraction(double fraction) = 0;
    // The share of the last moment (0 to 1) that the Neural Engine spent on
    // our predictions; above 0 its units read as powered.
    virtual void setNeuralEngineBusyFraction(double fraction) = 0;
};

}  // namespace platform
