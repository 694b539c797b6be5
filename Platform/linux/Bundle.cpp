/*
 * Locates the application bundle around a file and answers questions about its folders, resources
 * and property list. A Bundle is normally reached through main(), which hands the running
 * executable's path to containing(), which in turn constructs it. The constructor reads Info.plist
 * once, and every later info lookup goes to that parsed copy, so a change on disk is not noticed.
 */
#include "Platform/Bundle.h"

#include <fstream>
#include <iterator>
#include <system_error>

namespace platform {
namespace {

constexpr std::uintmax_t maxInfoPlistBytes = 1 << 20;

// Every failure (missing, empty, over 1048576 bytes, unopenable) gives an empty node. The size is
// checked first so that an oversized file is never loaded.
base::plist::Node readPlistFile(const std::filesystem::path& path)
{
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    if (error || size == 0 || size > maxInfoPlistBytes) {
        return base::plist::Node{};
    }
    std::ifstream stream(path, std::ios::binary);
    if (!stream) {
        return base::plist::Node{};
    }
    std::string bytes((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
    return base::plist::parse(bytes);
}

}  // namespace

Bundle::Bundle(std::filesystem::path bundlePath)
    : bundlePath_(std::move(bundlePath))
{
    auto info = readPlistFile(infoPlistPath());
    // info_ stays null unless the root is a dictionary, so infoValue() need only test for null
    // before looking up a key.
    if (base::plist::isDictionary(info.get())) {
        info_ = std::make_shared<const base::plist::Node>(std::move(info));
    }
}

std::optional<Bundle> Bundle::main()
{
    std::error_code error;
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        return std::nullopt;
    }
    return containing(executable);
}

std::optional<Bundle> Bundle::containing(const std::filesystem::path& file)
{
    // Walks upwards, so the innermost bundle wins: for /opt/A.app/Contents/MacOS/a the folder is
    // first MacOS, then Contents, whose parent A.app is returned. The loop ends at "/" or at an
    // empty path.
    for (auto folder = file.parent_path(); folder.has_relative_path(); folder = folder.parent_path()) {
        if (folder.filename() == "Contents" && folder.parent_path().extension() == ".app") {
            return Bundle(folder.parent_path());
        }
    }
    return std::nullopt;
}

std::filesystem::path Bundle::contentsPath() const
{
    return bundlePath_ / "Contents";
}
std::filesystem::path Bundle::executablesPath() const
{
    return contentsPath() / "MacOS";
}
std::filesystem::path Bundle::frameworksPath() const
{
    return contentsPath() / "Frameworks";
}
std::filesystem::path Bundle::resourcesPath() const
{
    return contentsPath() / "Resources";
}
std::filesystem::path Bundle::libraryPath() const
{
    return contentsPath() / "Library";
}
std::filesystem::path Bundle::infoPlistPath() const
{
    return contentsPath() / "Info.plist";
}

std::optional<std::filesystem::path> Bundle::resource(std::string_view name, std::string_view extension) const
{
    std::string fileName(name);
    if (!extension.empty()) {
        fileName += '.';
        fileName += extension;
    }
    // Checked after joining, because the parts can be harmless alone: an empty name with extension
    // "." gives "..".
    if (fileName.empty() || fileName.find('/') != std::string::npos || fileName == "." || fileName == "..") {
        return std::nullopt;
    }
    auto path = resourcesPath() / fileName;
    std::error_code error;
    if (!std::filesystem::exists(path, error)) {
        return std::nullopt;
    }
    return path;
}

plist_t Bundle::infoValue(std::string_view key) const
{
    if (!info_) {
        return nullptr;
    }
    // A string_view need not end in a null character, hence the temporary string, which lives
    // until the call returns.
    return base::plist::member(info_->get(), std::string(key).c_str());
}

std::optional<std::string> Bundle::infoString(std::string_view key) const
{
    return base::plist::stringValue(infoValue(key));
}

std::optional<std::string> Bundle::bundleIdentifier() const
{
    return infoString("CFBundleIdentifier");
}

}  // namespace platform
