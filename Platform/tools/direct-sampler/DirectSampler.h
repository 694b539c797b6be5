#pragma once

// The fallback collector's root program: the sampling loop that the
// application starts once through the administrator prompt.
//
//   kelvane-direct-sampler <application pid> <application uid>
//
// It takes nothing else from its caller: no command, no path, no tool name,
// no environment but pkexec's PKEXEC_UID. Both arguments are plain decimal
// numbers; the process must be alive and run as that user, and under pkexec
// the user must be the one who authenticated. Then, as root, it
//
//   1. ends every process that runs the powermetrics tool (the daemon's child
//      included; the daemon starts a new one at its next request), told by
//      the executable the kernel names for it, not by its name, and drops the
//      clean page cache, both best effort;
//   2. makes (or checks) its folders: <samples root> and <samples root>/<uid>,
//      owned by root and writable by root alone, and <samples root>/<uid>/control,
//      owned by the user, where the application puts its stop markers;
//   3. starts the loop in the background, prints its process identifier and a
//      line feed on standard output, and exits with status 0.
//
// The loop, for base name "kelvane-pm-<pid>": until "control/<base>.stop"
// exists or the application's process is gone, it runs the powermetrics tool
// (a build setting) for one sample of 2000 ms (the installed program's; a
// build for tests may take less), "-n 1 -i 2000 -f plist
// --samplers cpu_power,gpu_power,thermal", into "<base>.plist.tmp", a file it
// creates anew, and renames it onto "<base>.plist" when the tool succeeds; a
// failed run is followed by a pause of a second. Each run is capped at 16 MiB
// of output and a minute. When the loop ends it deletes its files and the stop
// marker. A later start for the same process takes the loop over: the older
// loop then ends at its next turn without touching the files.
//
// Every file is opened relative to a folder descriptor, without following
// symbolic links; root writes only inside the folders it made. Exit statuses
// on failure: 2 bad arguments, 3 not permitted, 4 the folders cannot be made
// or checked, 5 the loop cannot be started; a line on standard error says why.

#include <filesystem>

struct DirectSamplerConfiguration {
    std::filesystem::path samplesRoot;
    std::filesystem::path powermetrics;
    // The installed program drops the host's page cache; builds for tests
    // leave the host alone.
    bool purgePageCache = true;
    // How long each sample takes. Builds for tests that watch samples go by
    // take shorter ones.
    unsigned sampleIntervalMs = 2000;
};

int runDirectSampler(const DirectSamplerConfiguration& configuration, int argc, char** argv);
