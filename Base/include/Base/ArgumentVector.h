#pragma once

// A program's words as execve() and posix_spawn() take them: the words
// themselves, owned, and the null-terminated array of pointers to them, the
// program's path first. Made before a fork, so that the child only reads it
// and allocates nothing; it stays where it was made (neither copied nor
// moved), so that the pointers stay valid.

#include <string>
#include <vector>

namespace base {

class ArgumentVector {
public:
    explicit ArgumentVector(std::vector<std::string> words);
    // The program, then its arguments.
    ArgumentVector(const std::string& program, const std::vector<std::string>& arguments);

    ArgumentVector(const ArgumentVector&) = delete;
    ArgumentVector& operator=(const ArgumentVector&) = delete;

    // The words as the array an exec function takes, ending in a null pointer.
    char* const* data() const noexcept { return pointers_.data(); }
    // The first word: the program's path (empty without words).
    const char* program() const noexcept { return words_.empty() ? "" : words_.front().c_str(); }
    const std::vector<std::string>& words() const noexcept { return words_; }

private:
    std::vector<std::string> words_;
    std::vector<char*> pointers_;
};

}  // namespace base
