#pragma once

// An application bundle laid out as <name>.app/Contents/{Info.plist, MacOS,
// Frameworks, Resources, Library}. The main bundle is the one that holds the
// running executable, found from /proc/self/exe.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Base/Plist.h"

namespace platform {

class Bundle {
public:
    // A bundle at the given ".app" folder. Its information property list is
    // read once, here; a missing or unreadable one leaves every key absent.
    explicit Bundle(std::filesystem::path bundlePath);

    // The bundle that holds the running executable, or nothing when the
    // executable does not lie inside a "<name>.app/Contents" folder.
    static std::optional<Bundle> main();
    // The bundle that holds the given file, or nothing.
    static std::optional<Bundle> containing(const std::filesystem::path& file);

    const std::filesystem::path& bundlePath() const { return bundlePath_; }
    std::filesystem::path contentsPath() const;
    std::filesystem::path executablesPath() const;  // Contents/MacOS
    std::filesystem::path frameworksPath() const;   // Contents/Frameworks
    std::filesystem::path resourcesPath() const;    // Contents/Resources
    std::filesystem::path libraryPath() const;      // Contents/Library
    std::filesystem::path infoPlistPath() const;    // Contents/Info.plist

    // The resource "<name>.<extension>" (a file or a folder), when it exists.
    std::optional<std::filesystem::path> resource(std::string_view name, std::string_view extension) const;

    // The information property list's value for the key when it is a string.
    std::optional<std::string> infoString(std::string_view key) const;
    // The value for the key, borrowed from the bundle (null when absent).
    plist_t infoValue(std::string_view key) const;
    std::optional<std::string> bundleIdentifier() const;

private:
    std::filesystem::path bundlePath_;
    std::shared_ptr<const base::plist::Node> info_;
};

}  // namespace platform
