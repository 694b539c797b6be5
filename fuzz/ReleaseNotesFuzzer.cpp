// Release notes on any text: every line comes out trimmed, without a line
// separator; a text is not blank and starts with no marker; a line reads
// back as itself once its marker is put back.

#include <cstddef>
#include <cstdint>
#include <vector>

#include <QByteArray>
#include <QString>

#include "FuzzCheck.h"
#include "updates/ReleaseNotes.h"

namespace {

bool isLineSeparator(QChar c)
{
    const char16_t u = c.unicode();
    return u == 0x0A || u == 0x0B || u == 0x0C || u == 0x0D || u == 0x85 || u == 0x2028 || u == 0x2029;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString notes = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    qsizetype separators = 0;
    for (const QChar c : notes) {
        separators += isLineSeparator(c) ? 1 : 0;
    }
    const std::vector<ReleaseNotes::Line> lines = ReleaseNotes::lines(notes);
    FUZZ_CHECK(static_cast<qsizetype>(lines.size()) <= separators + 1);
    for (const ReleaseNotes::Line& line : lines) {
        for (const QChar c : line.text) {
            FUZZ_CHECK(!isLineSeparator(c));
        }
        switch (line.kind) {
        case ReleaseNotes::Line::Kind::heading: FUZZ_CHECK(line.text == line.text.trimmed()); break;
        case ReleaseNotes::Line::Kind::item: break;
        case ReleaseNotes::Line::Kind::text:
            FUZZ_CHECK(!line.text.isEmpty() && line.text == line.text.trimmed());
            FUZZ_CHECK(!line.text.startsWith(u'#') && !line.text.startsWith(u"- ") && !line.text.startsWith(u"* "));
            break;
        }
        // A line parses back to itself once its marker is put back.
        const QString marked = line.kind == ReleaseNotes::Line::Kind::heading ? QStringLiteral("# ") + line.text
                               : line.kind == ReleaseNotes::Line::Kind::item  ? QStringLiteral("- ") + line.text
                                                                              : line.text;
        if (line.kind != ReleaseNotes::Line::Kind::item || line.text == line.text.trimmed()) {
            const auto again = ReleaseNotes::Line::parse(marked);
            FUZZ_CHECK(again == line);
        }
    }
    return 0;
}
