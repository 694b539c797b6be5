#pragma once

// Small helpers for the text files of /proc and /sys: bounded reads that never
// follow a size the kernel reports as 0, and locale-free number parsing.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::textfile {

// The largest small text file read whole: a configuration file of a few
// lines, or a pressure report.
inline constexpr std::size_t kSmallFileLimit = std::size_t{64} * 1024;

// The whole file, at most `limit` bytes; nothing when it cannot be opened or
// read, or when it is longer than the limit.
std::optional<std::string> read(const std::filesystem::path& path, std::size_t limit = 1 << 20);
// The first line of the file without its line end and surrounding blanks.
std::optional<std::string> readLine(const std::filesystem::path& path);

std::optional<std::uint64_t> parseUnsigned(std::string_view text);
std::optional<std::int64_t> parseSigned(std::string_view text);
std::optional<double> parseReal(std::string_view text);
std::optional<std::uint64_t> readUnsigned(const std::filesystem::path& path);
std::optional<std::int64_t> readSigned(const std::filesystem::path& path);

std::string_view trim(std::string_view text);
// Splits at runs of blanks and tabs.
std::vector<std::string_view> fields(std::string_view line);
// The lines of a text, without their line ends.
std::vector<std::string_view> lines(std::string_view text);

}  // namespace platform::textfile
