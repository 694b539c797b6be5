/*
 * Ties a temporary folder and an environment variable's value to the lifetime of objects.
 */
#include "TemporaryDirectory.h"

#include <cstdlib>
#include <stdexcept>
#include <system_error>

TemporaryDirectory::TemporaryDirectory()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "kelvane-test-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so the path is taken from pattern afterwards.
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = pattern;
}

TemporaryDirectory::~TemporaryDirectory()
{
    std::error_code error;
    // With an error code, a failed removal is ignored instead of throwing from the destructor.
    std::filesystem::remove_all(path_, error);
}

ScopedEnvironment::ScopedEnvironment(std::string name, const std::string& value)
    : name_(std::move(name))
{
    // Copied before setenv, which may invalidate the pointer.
    if (const char* old = std::getenv(name_.c_str())) {
        hadValue_ = true;
        previous_ = old;
    }
    setenv(name_.c_str(), value.c_str(), 1);
}

ScopedEnvironment::~ScopedEnvironment()
{
    if (hadValue_) {
        setenv(name_.c_str(), previous_.c_str(), 1);
    } else {
        unsetenv(name_.c_str());
    }
}
