// Runs a fuzz target without libFuzzer, for compilers that have none (GCC):
// each file named, and each file of each folder named (in name order), is
// handed to the target once. A target that finds its promise broken aborts,
// as it does under libFuzzer. The run fails without replaying anything when
// a name is missing, when a folder holds no inputs or when nothing is named:
// a replay of nothing proves nothing. An input that cannot be read fails it
// too.
//
//   <target> <file or folder>...

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

// The inputs a name stands for: the file itself, or the files of the folder
// in name order; nothing when it is missing or cannot be read.
std::vector<std::filesystem::path> inputsOf(const std::filesystem::path& named)
{
    std::error_code error;
    if (!std::filesystem::is_directory(named, error)) {
        return std::filesystem::is_regular_file(named, error) ? std::vector<std::filesystem::path>{named}
                                                              : std::vector<std::filesystem::path>{};
    }
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(named, error)) {
        if (entry.is_regular_file(error)) {
            files.push_back(entry.path());
        }
    }
    if (error) {
        return {};
    }
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <file or folder>...\n", argv[0]);
        return 2;
    }
    std::vector<std::vector<std::filesystem::path>> named;
    for (int index = 1; index < argc; ++index) {
        named.push_back(inputsOf(argv[index]));
        if (named.back().empty()) {
            std::fprintf(stderr, "%s: no inputs in %s\n", argv[0], argv[index]);
            return 1;
        }
    }
    int replayed = 0;
    for (const auto& files : named) {
        for (const auto& file : files) {
            std::ifstream stream(file, std::ios::binary);
            const std::string bytes((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
            if (!stream.good() && !stream.eof()) {
                std::fprintf(stderr, "%s: cannot read %s\n", argv[0], file.c_str());
                return 1;
            }
            std::fprintf(stderr, "%s\n", file.c_str());
            LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
            ++replayed;
        }
    }
    std::fprintf(stderr, "%d inputs replayed\n", replayed);
    return 0;
}
