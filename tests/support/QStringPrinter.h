#pragma once

// How a failing test shows a QString (and a QStringList, element by element):
// its text in double quotes, with quotes, backslashes and control characters
// escaped, instead of GoogleTest's list of two-byte objects. GoogleTest finds
// it by argument-dependent lookup (QString is in the global namespace). Every
// source of a test program that compares QStrings includes it, so that each
// comparison prints alike.

#include <QString>

#include <cstdio>
#include <ostream>

inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"';
    for (const char c : text.toUtf8()) {
        switch (c) {
        case '"': *out << "\\\""; break;
        case '\\': *out << "\\\\"; break;
        case '\n': *out << "\\n"; break;
        case '\r': *out << "\\r"; break;
        case '\t': *out << "\\t"; break;
        default:
            if ((c >= 0 && c < 0x20) || c == 0x7f) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned>(c));
                *out << escaped;
            } else {
                *out << c;  // UTF-8, shown as the text it is
            }
        }
    }
    *out << '"';
}
