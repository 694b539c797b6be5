#pragma once

// The line grammar of release notes. Notes are split at every line separator
// (LF, VT, FF, CR, CR LF, NEL, LS, PS); blank pieces leave no trace. Each
// remaining line, trimmed of whitespace, is
//   "#..."            a heading: every leading "#" dropped, trimmed again
//   "- x" or "* x"    an item: the rest after the two-character marker, as is
//   anything else     text
// Nothing else is interpreted: the texts are shown verbatim, as plain text.

#include <QString>
#include <QStringView>

#include <cstddef>
#include <limits>
#include <optional>
#include <vector>

namespace ReleaseNotes {

struct Line {
    enum class Kind { heading, item, text };
    Kind kind = Kind::text;
    QString text;

    bool operator==(const Line&) const = default;

    // One line of notes; nothing for a blank one.
    static std::optional<Line> parse(QStringView piece);
};

std::vector<Line> lines(const QString& notes);
// The first lines only, at most `maxLines`: the rest of the notes is not read.
std::vector<Line> lines(const QString& notes, std::size_t maxLines);

}  // namespace ReleaseNotes
