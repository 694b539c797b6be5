// kelvane-direct-sampler: the fallback collector's root program (see
// DirectSampler.h). Its folders and tool are build settings.

#include "DirectSampler.h"

int main(int argc, char** argv)
{
    const DirectSamplerConfiguration configuration{
        .samplesRoot = KELVANE_DIRECT_SAMPLES_DIR,
        .powermetrics = KELVANE_POWERMETRICS_PATH,
    };
    return runDirectSampler(configuration, argc, argv);
}
