/*
 * Turns the raw output of a tool run into parsed property lists and follows a chain of keys down
 * nested dictionaries.
 */
#pragma once

// Splits the powermetrics tool's output into its NUL-ended samples.

#include <string>
#include <vector>

#include "Base/Plist.h"

inline std::vector<base::plist::Node> decodeSamples(const std::string& output, bool* endsWithNul)
{
    *endsWithNul = !output.empty() && output.back() == '\0';
    std::vector<base::plist::Node> samples;
    std::size_t start = 0;
    while (start < output.size()) {
        auto end = output.find('\0', start);
        if (end == std::string::npos) {
            // Text after the last NUL still counts as a sample; only endsWithNul tells the caller
            // that its end is missing.
            end = output.size();
        }
        // Two NULs in a row enclose nothing to parse.
        if (end > start) {
            samples.push_back(base::plist::parse(std::string_view(output).substr(start, end - start)));
        }
        start = end + 1;
    }
    return samples;
}

inline plist_t path(plist_t node, std::initializer_list<const char*> keys)
{
    for (const char* key : keys) {
        node = base::plist::member(node, key);
    }
    return node;
}
