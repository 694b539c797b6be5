/*
 * Returns paths fixed at build time for programs and a samples folder, so nothing is searched for
 * at run time; a missing setting stops the build, and no function checks that its path exists.
 */
#include "Platform/PrivilegedPrograms.h"

#if !defined(KELVANE_APPROVAL_HELPER_PATH) || !defined(KELVANE_DIRECT_SAMPLER_PATH) ||                                 \
    !defined(KELVANE_DIRECT_SAMPLES_DIR) || !defined(KELVANE_MEMORY_PURGE_PATH)
#error "the installed places of the root programs are build settings"
#endif

namespace platform::PrivilegedPrograms {

std::filesystem::path approvalHelper()
{
    return KELVANE_APPROVAL_HELPER_PATH;
}

std::filesystem::path directSampler()
{
    return KELVANE_DIRECT_SAMPLER_PATH;
}

std::filesystem::path directSamplesRoot()
{
    return KELVANE_DIRECT_SAMPLES_DIR;
}

std::filesystem::path memoryPurge()
{
    return KELVANE_MEMORY_PURGE_PATH;
}

}  // namespace platform::PrivilegedPrograms
