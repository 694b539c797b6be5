#pragma once

// A failure as a value: the domain that reports it, a small code within that
// domain and a message for people.

#include <string>

namespace base {

struct Error {
    std::string domain;
    int code = 0;
    std::string message;

    friend bool operator==(const Error&, const Error&) = default;
};

// The domain of failures that carry an errno value as their code.
inline constexpr const char* kPosixErrorDomain = "POSIX";

// A POSIX failure: `code` is the errno value, the message its description.
Error posixError(int code);

// An errno value's description, in English whatever the user's locale (every
// other text of the system is): "No space left on device".
std::string errorText(int code);

}  // namespace base
