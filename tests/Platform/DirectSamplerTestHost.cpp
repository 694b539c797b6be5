// The fallback collector's root program as the tests build it: the same
// program, with a samples folder and a powermetrics tool of the test build
// (compiled in, as the installed program has its own), and without the drop
// of the host's page cache.

#include "DirectSampler.h"
#include "DirectSamplerTestPaths.h"

int main(int argc, char** argv)
{
    const DirectSamplerConfiguration configuration{
        .samplesRoot = kDirectSamplerTestSamplesRoot,
        .powermetrics = kDirectSamplerTestTool,
        .purgePageCache = false,
    };
    return runDirectSampler(configuration, argc, argv);
}
