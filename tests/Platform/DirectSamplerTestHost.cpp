// The fallback collector's root program as the tests build it: the same
// program, with a samples folder and a powermetrics tool of the test build
// (compiled in, as the installed program has its own), and without the drop
// of the host's page cache. Built twice: with the installed program's sample
// length, and with short samples (KELVANE_TEST_SAMPLE_INTERVAL_MS) for the
// tests that watch samples go by.

#include "DirectSampler.h"
#include "DirectSamplerTestPaths.h"

#ifndef KELVANE_TEST_SAMPLE_INTERVAL_MS
#define KELVANE_TEST_SAMPLE_INTERVAL_MS 2000
#endif

int main(int argc, char** argv)
{
    const DirectSamplerConfiguration configuration{
        .samplesRoot = kDirectSamplerTestSamplesRoot,
        .powermetrics = kDirectSamplerTestTool,
        .purgePageCache = false,
        .sampleIntervalMs = KELVANE_TEST_SAMPLE_INTERVAL_MS,
    };
    return runDirectSampler(configuration, argc, argv);
}
