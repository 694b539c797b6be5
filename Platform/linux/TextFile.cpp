/*
 * Reads small text files within a size limit and turns their contents into lines, fields and
 * numbers. readUnsigned and readSigned chain the pieces: readLine takes the first line from read
 * and trims it, and a parser converts it. Failures at each stage come back as an empty optional.
 * trim, fields and lines return views into the caller's text, so that text must outlive them.
 */
#include "linux/TextFile.h"

#include "Base/Io.h"

#include <charconv>

#include <fcntl.h>

namespace platform::textfile {

std::optional<std::string> read(const std::filesystem::path& path, std::size_t limit)
{
    // O_NONBLOCK keeps the open from waiting on a FIFO without a writer, and O_NOCTTY keeps a
    // terminal from becoming the controlling one.
    const base::UniqueFd fd = base::openAt(AT_FDCWD, path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
    if (!fd) {
        return std::nullopt;
    }
    // One byte more than the limit tells a file that is too long.
    auto text = base::readUpTo(fd.get(), limit + 1);
    if (text && text->size() > limit) {
        return std::nullopt;
    }
    return text;
}

std::optional<std::string> readLine(const std::filesystem::path& path)
{
    // The limit applies to the whole file, so a larger file gives nothing even when its first line
    // is short.
    auto text = read(path, kSmallFileLimit);
    if (!text) {
        return std::nullopt;
    }
    std::string_view view(*text);
    if (const auto end = view.find('\n'); end != std::string_view::npos) {
        view = view.substr(0, end);
    }
    return std::string(trim(view));
}

std::optional<std::uint64_t> parseUnsigned(std::string_view text)
{
    text = trim(text);
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The number must fill the trimmed text: " 42\n" gives 42, while "42 kB" stops at the blank
    // and gives nothing, as do an empty text and a value beyond 64 bits.
    if (text.empty() || error != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

std::optional<std::int64_t> parseSigned(std::string_view text)
{
    text = trim(text);
    // from_chars takes a leading minus but not a plus, so the plus is dropped first.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
    }
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

std::optional<double> parseReal(std::string_view text)
{
    text = trim(text);
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

std::optional<std::uint64_t> readUnsigned(const std::filesystem::path& path)
{
    auto line = readLine(path);
    return line ? parseUnsigned(*line) : std::nullopt;
}

std::optional<std::int64_t> readSigned(const std::filesystem::path& path)
{
    auto line = readLine(path);
    return line ? parseSigned(*line) : std::nullopt;
}

std::string_view trim(std::string_view text)
{
    constexpr std::string_view blanks = " \t\r\n";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

std::vector<std::string_view> fields(std::string_view line)
{
    std::vector<std::string_view> result;
    std::size_t position = 0;
    while (position < line.size()) {
        const auto start = line.find_first_not_of(" \t", position);
        if (start == std::string_view::npos) {
            break;
        }
        auto end = line.find_first_of(" \t", start);
        if (end == std::string_view::npos) {
            end = line.size();
        }
        // Runs of separators give no empty fields: "a \t b" yields "a" and "b".
        result.push_back(line.substr(start, end - start));
        position = end;
    }
    return result;
}

std::vector<std::string_view> lines(std::string_view text)
{
    std::vector<std::string_view> result;
    while (!text.empty()) {
        // A final line end adds no empty line, but blank lines inside are kept: "a\n\nb\n" gives
        // "a", "" and "b".
        const auto end = text.find('\n');
        if (end == std::string_view::npos) {
            result.push_back(text);
            break;
        }
        result.push_back(text.substr(0, end));
        text.remove_prefix(end + 1);
    }
    return result;
}

}  // namespace platform::textfile
