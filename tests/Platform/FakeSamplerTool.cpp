// A powermetrics tool for the sampler's tests: checks that it was called the
// way the sampling loop calls it, waits a fifth of a second and writes one
// sample (a property list and a NUL). Any other call fails.

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv)
{
    const char* expected[] = {"-n", "1", "-i", "2000", "-f", "plist", "--samplers", "cpu_power,gpu_power,thermal"};
    if (argc != 9) {
        return 2;
    }
    for (int i = 0; i < 8; ++i) {
        if (std::strcmp(argv[i + 1], expected[i]) != 0) {
            return 2;
        }
    }
    ::usleep(200 * 1000);
    const std::string sample =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
        "<key>processor</key><dict><key>cpu_power</key><real>1234.5</real>"
        "<key>clusters</key><array><dict><key>name</key><string>E0-Cluster</string>"
        "<key>freq_hz</key><real>2000000000</real></dict></array></dict>\n"
        "<key>sampler_pid</key><integer>" + std::to_string(::getpid()) + "</integer>\n"
        "</dict>\n</plist>\n";
    std::fwrite(sample.data(), 1, sample.size(), stdout);
    std::fputc('\0', stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
}
