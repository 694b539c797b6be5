/*
 * Cuts the notes into views on the caller's string and classifies each one, copying text only for
 * the lines that are kept. The bounded lines() does the scanning and hands each piece to
 * Line::parse(), whose empty answer drops a blank piece without using up the limit. The unbounded
 * overload passes the largest size as its limit.
 */
#include "updates/ReleaseNotes.h"

namespace ReleaseNotes {

namespace {

bool isLineSeparator(QChar c)
{
    switch (c.unicode()) {
    case 0x000A:  // line feed
    case 0x000B:  // vertical tab
    case 0x000C:  // form feed
    case 0x000D:  // carriage return (CR LF leaves an empty piece between, dropped)
    case 0x0085:  // next line
    case 0x2028:  // line separator
    case 0x2029:  // paragraph separator
        return true;
    default: return false;
    }
}

}  // namespace

std::optional<Line> Line::parse(QStringView piece)
{
    const QStringView trimmed = piece.trimmed();
    if (trimmed.isEmpty()) {
        return std::nullopt;
    }
    if (trimmed.front() == u'#') {
        qsizetype hashes = 0;
        while (hashes < trimmed.size() && trimmed[hashes] == u'#') {
            ++hashes;
        }
        return Line{Kind::heading, trimmed.mid(hashes).trimmed().toString()};
    }
    // The space is part of the marker: "-x" stays text, and so does a lone "-", whose trailing
    // space was trimmed away.
    if (trimmed.startsWith(u"- ") || trimmed.startsWith(u"* ")) {
        return Line{Kind::item, trimmed.mid(2).toString()};
    }
    return Line{Kind::text, trimmed.toString()};
}

std::vector<Line> lines(const QString& notes)
{
    return lines(notes, std::numeric_limits<std::size_t>::max());
}

std::vector<Line> lines(const QString& notes, std::size_t maxLines)
{
    std::vector<Line> result;
    qsizetype start = 0;
    // The index runs one past the last character, so the end of the notes closes the final piece
    // as a separator would.
    for (qsizetype index = 0; index <= notes.size() && result.size() < maxLines; ++index) {
        if (index < notes.size() && !isLineSeparator(notes[index])) {
            continue;
        }
        if (index > start) {
            if (std::optional<Line> line = Line::parse(QStringView(notes).mid(start, index - start))) {
                result.push_back(std::move(*line));
            }
        }
        start = index + 1;
    }
    return result;
}

}  // namespace ReleaseNotes
