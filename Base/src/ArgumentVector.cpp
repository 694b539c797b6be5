/*
 * Takes pointers only once the words sit in their member, since changing a string later could
 * leave its pointer dangling.
 */
#include "Base/ArgumentVector.h"

#include <utility>

namespace base {

ArgumentVector::ArgumentVector(std::vector<std::string> words)
    : words_(std::move(words))
{
    pointers_.reserve(words_.size() + 1);
    for (std::string& word : words_) {
        pointers_.push_back(word.data());
    }
    pointers_.push_back(nullptr);
}

// Joins both into one list and delegates: a program with two arguments gives three words and four
// pointers.
ArgumentVector::ArgumentVector(const std::string& program, const std::vector<std::string>& arguments)
    : ArgumentVector([&] {
        std::vector<std::string> words;
        words.reserve(arguments.size() + 1);
        words.push_back(program);
        words.insert(words.end(), arguments.begin(), arguments.end());
        return words;
    }())
{}

}  // namespace base
