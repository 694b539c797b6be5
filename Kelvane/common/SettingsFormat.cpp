#include "common/SettingsFormat.h"

#include <QDataStream>
#include <QFileDevice>
#include <QIODevice>
#include <QLatin1StringView>
#include <QMap>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QStringList>
#include <QVariantList>

#include "Base/Error.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <array>
#include <optional>
#include <utility>

namespace SettingsFormat {
namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";
// The sequences after a backslash that stand for one character.
constexpr std::array<std::pair<char, char>, 11> kEscapes{{{'a', '\a'},
                                                          {'b', '\b'},
                                                          {'f', '\f'},
                                                          {'n', '\n'},
                                                          {'r', '\r'},
                                                          {'t', '\t'},
                                                          {'v', '\v'},
                                                          {'"', '"'},
                                                          {'?', '?'},
                                                          {'\'', '\''},
                                                          {'\\', '\\'}}};

bool isHexDigit(char16_t ch)
{
    return (ch >= u'0' && ch <= u'9') || (ch >= u'a' && ch <= u'f') || (ch >= u'A' && ch <= u'F');
}

bool isLineSpace(char ch)
{
    return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r';
}

// ------------------------------------------------------------------ writing

// A key or section name: letters, digits, "_", "-" and "." as they are, "/"
// as "\", other characters as %XX or %UXXXX.
void appendKey(const QString& key, QByteArray& out)
{
    for (const QChar character : key) {
        const char16_t ch = character.unicode();
        if (ch == u'/') {
            out += '\\';
        } else if ((ch >= u'a' && ch <= u'z') || (ch >= u'A' && ch <= u'Z') || (ch >= u'0' && ch <= u'9') ||
                   ch == u'_' || ch == u'-' || ch == u'.') {
            out += static_cast<char>(ch);
        } else if (ch <= 0xFF) {
            out += '%';
            out += kHexDigits[ch / 16];
            out += kHexDigits[ch % 16];
        } else {
            out += "%U";
            for (int shift = 12; shift >= 0; shift -= 4) {
                out += kHexDigits[(ch >> shift) & 0xF];
            }
        }
    }
}

// One character of a value that needs no backslash.
void appendPlainCharacter(const QString& text, qsizetype& index, bool asUtf8, QByteArray& out)
{
    const char16_t ch = text[index].unicode();
    if (ch < 0x80 || !asUtf8) {
        out += static_cast<char>(ch);
    } else if (QChar::isHighSurrogate(ch) && index + 1 < text.size() && text[index + 1].isLowSurrogate()) {
        out += text.sliced(index, 2).toUtf8();
        ++index;
    } else {
        out += QString(text[index]).toUtf8();
    }
}

// A value: C escapes for control characters, \xNN for other characters a
// marker's bytes hold (UTF-8 otherwise), a digit after a numeric escape
// escaped too, and quotes around a value with ";", "," or "=" in it or a
// blank at either end.
void appendString(const QString& text, QByteArray& out)
{
    bool needsQuotes = false;
    bool escapeNextIfDigit = false;
    const bool asUtf8 =
        !(text.startsWith(QLatin1StringView("@ByteArray(")) || text.startsWith(QLatin1StringView("@Variant(")) ||
          text.startsWith(QLatin1StringView("@DateTime(")));
    const qsizetype start = out.size();
    for (qsizetype index = 0; index < text.size(); ++index) {
        const char16_t ch = text[index].unicode();
        needsQuotes = needsQuotes || ch == u';' || ch == u',' || ch == u'=';
        if (escapeNextIfDigit && isHexDigit(ch)) {
            out += "\\x" + QByteArray::number(ch, 16);
            continue;
        }
        escapeNextIfDigit = false;
        const auto escape = std::find_if(kEscapes.begin(), kEscapes.end(), [ch](const auto& pair) {
            return ch == static_cast<char16_t>(pair.second) && pair.first != '?' && pair.first != '\'';
        });
        if (ch == 0) {
            out += "\\0";
            escapeNextIfDigit = true;
        } else if (escape != kEscapes.end()) {
            out += '\\';
            out += escape->first;
        } else if (ch <= 0x1F || (ch >= 0x7F && !asUtf8)) {
            out += "\\x" + QByteArray::number(ch, 16);
            escapeNextIfDigit = true;
        } else {
            appendPlainCharacter(text, index, asUtf8, out);
        }
    }
    if (needsQuotes || (start < out.size() && (out[start] == ' ' || out.back() == ' '))) {
        out.insert(start, '"');
        out += '"';
    }
}

// A value as the text of one item.
QString textOf(const QVariant& value)
{
    switch (value.metaType().id()) {
    case QMetaType::UnknownType: return QStringLiteral("@Invalid()");
    case QMetaType::QByteArray: {
        const QByteArray bytes = value.toByteArray();
        return QStringLiteral("@ByteArray(") + QLatin1StringView(bytes) + QLatin1Char(')');
    }
    case QMetaType::QString:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Bool:
    case QMetaType::Float:
    case QMetaType::Double: {
        QString text = value.toString();
        if (text.contains(QChar::Null)) {
            return QStringLiteral("@String(") + text + QLatin1Char(')');
        }
        if (text.startsWith(QLatin1Char('@'))) {
            text.prepend(QLatin1Char('@'));
        }
        return text;
    }
    case QMetaType::QRect: {
        const QRect rect = value.toRect();
        return QString::asprintf("@Rect(%d %d %d %d)", rect.x(), rect.y(), rect.width(), rect.height());
    }
    case QMetaType::QSize: {
        const QSize size = value.toSize();
        return QString::asprintf("@Size(%d %d)", size.width(), size.height());
    }
    case QMetaType::QPoint: {
        const QPoint point = value.toPoint();
        return QString::asprintf("@Point(%d %d)", point.x(), point.y());
    }
    default: {
        const bool date = value.metaType().id() == QMetaType::QDateTime;
        QByteArray bytes;
        {
            QDataStream stream(&bytes, QIODevice::WriteOnly);
            stream.setVersion(date ? QDataStream::Qt_5_6 : QDataStream::Qt_4_0);
            stream << value;
        }
        return (date ? QStringLiteral("@DateTime(") : QStringLiteral("@Variant(")) + QLatin1StringView(bytes) +
               QLatin1Char(')');
    }
    }
}

void appendValue(const QVariant& value, QByteArray& out)
{
    const int type = value.metaType().id();
    if (type != QMetaType::QStringList && (type != QMetaType::QVariantList || value.toList().size() == 1)) {
        appendString(textOf(value), out);
        return;
    }
    const QVariantList items = value.toList();
    if (items.isEmpty()) {
        out += "@Invalid()";  // an empty list; an empty text would read as one empty item
    }
    for (qsizetype index = 0; index < items.size(); ++index) {
        if (index != 0) {
            out += ", ";
        }
        appendString(textOf(items[index]), out);
    }
}

// ------------------------------------------------------------------ reading

// The lines of a text: a line ends at a line break outside quotes, or at a
// ";" outside quotes; a line break after a backslash continues it; lines
// that begin with ";" are comments, left out.
class LineReader {
public:
    explicit LineReader(QByteArrayView text)
        : text_(text)
    {}

    // The next line; false at the end.
    bool next(QByteArrayView& line, qsizetype& equals)
    {
        start_ = position_;
        while (start_ < text_.size() && isLineSpace(text_[start_])) {
            ++start_;
        }
        equals_ = -1;
        inQuotes_ = false;
        qsizetype at = start_;
        while (at < text_.size() && !special(at)) {
        }
        position_ = at;
        line = text_.sliced(start_, at - start_);
        equals = equals_ < 0 ? -1 : equals_ - start_;
        return !line.isEmpty();
    }

private:
    // Reads one character of the line at `at`, and what it starts; true when
    // the line ends before it.
    bool special(qsizetype& at)
    {
        const char ch = text_[at++];
        switch (ch) {
        case '=':
            if (!inQuotes_ && equals_ == -1) {
                equals_ = at - 1;
            }
            return false;
        case '\n':
        case '\r':
            if (at == start_ + 1) {
                ++start_;
                return false;
            }
            return endsHere(at);
        case '\\': skipEscapedCharacter(at); return false;
        case '"': inQuotes_ = !inQuotes_; return false;
        case ';':
            if (at == start_ + 1) {
                skipComment(at);
                return false;
            }
            return endsHere(at);
        default: return false;
        }
    }

    bool endsHere(qsizetype& at) const
    {
        if (inQuotes_) {
            return false;
        }
        --at;
        return true;
    }

    void skipEscapedCharacter(qsizetype& at) const
    {
        if (at >= text_.size()) {
            return;
        }
        const char ch = text_[at++];
        if (at < text_.size()) {
            const char next = text_[at];
            if ((ch == '\n' && next == '\r') || (ch == '\r' && next == '\n')) {
                ++at;
            }
        }
    }

    void skipComment(qsizetype& at)
    {
        while (at < text_.size() && text_[at] != '\n' && text_[at] != '\r') {
            ++at;
        }
        while (at < text_.size() && isLineSpace(text_[at])) {
            ++at;
        }
        start_ = at;
    }

    QByteArrayView text_;
    qsizetype position_ = 0;
    qsizetype start_ = 0;
    qsizetype equals_ = -1;
    bool inQuotes_ = false;
};

// A key or section name: "\" as "/", %XX and %UXXXX as their character.
void appendUnescapedKey(QByteArrayView escaped, QString& key)
{
    const QString text = QString::fromUtf8(escaped);
    qsizetype index = 0;
    while (index < text.size()) {
        const QChar ch = text[index];
        if (ch == QLatin1Char('\\')) {
            key += QLatin1Char('/');
            ++index;
            continue;
        }
        if (ch != QLatin1Char('%') || index == text.size() - 1) {
            key += ch;
            ++index;
            continue;
        }
        const bool wide = text[index + 1] == QLatin1Char('U');
        const qsizetype first = index + (wide ? 2 : 1);
        const qsizetype digits = wide ? 4 : 2;
        bool ok = first + digits <= text.size();
        const ushort code = ok ? QStringView(text).sliced(first, digits).toUShort(&ok, 16) : 0;
        if (!ok) {
            key += QLatin1Char('%');
            ++index;
            continue;
        }
        key += QChar(code);
        index = first + digits;
    }
}

void chopTrailingBlanks(QString& text, qsizetype limit)
{
    while (text.size() > limit && (text.back() == QLatin1Char(' ') || text.back() == QLatin1Char('\t'))) {
        text.chop(1);
    }
}

// A value's text: quotes, escapes and, outside quotes, "," between the items
// of a list; blanks around unquoted items are left out.
class ValueReader {
public:
    explicit ValueReader(QByteArrayView text)
        : text_(text)
    {}

    // The value as one text, or as the items of a list (then true).
    bool read(QString& text, QStringList& items)
    {
        bool isList = false;
        bool inQuotes = false;
        bool quoted = false;
        skipBlanks();
        qsizetype chopLimit = text.size();
        while (at_ < text_.size()) {
            const char ch = text_[at_];
            if (ch == '\\') {
                ++at_;
                if (!escape(text)) {
                    return finish(isList, text, items);
                }
                chopLimit = text.size();
            } else if (ch == '"') {
                ++at_;
                quoted = true;
                inQuotes = !inQuotes;
                if (!inQuotes) {
                    skipBlanks();
                    chopLimit = text.size();
                }
            } else if (ch == ',' && !inQuotes) {
                if (!quoted) {
                    chopTrailingBlanks(text, chopLimit);
                }
                if (!isList) {
                    isList = true;
                    items.clear();
                }
                items.append(text);
                text.clear();
                quoted = false;
                ++at_;
                skipBlanks();
                chopLimit = 0;
            } else {
                appendPlain(text);
            }
        }
        if (!quoted) {
            chopTrailingBlanks(text, chopLimit);
        }
        return finish(isList, text, items);
    }

private:
    static bool finish(bool isList, const QString& text, QStringList& items)
    {
        if (isList) {
            items.append(text);
        }
        return isList;
    }

    void skipBlanks()
    {
        while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t')) {
            ++at_;
        }
    }

    void appendPlain(QString& text)
    {
        qsizetype end = at_ + 1;
        while (end < text_.size() && text_[end] != '\\' && text_[end] != '"' && text_[end] != ',') {
            ++end;
        }
        text += QString::fromUtf8(text_.sliced(at_, end - at_));
        at_ = end;
    }

    // After a backslash; false when the text ends within the escape.
    bool escape(QString& text)
    {
        if (at_ >= text_.size()) {
            return false;
        }
        const char ch = text_[at_++];
        const auto known =
            std::find_if(kEscapes.begin(), kEscapes.end(), [ch](const auto& pair) { return pair.first == ch; });
        if (known != kEscapes.end()) {
            text += QLatin1Char(known->second);
            return true;
        }
        if (ch == 'x') {
            if (at_ >= text_.size()) {
                return false;
            }
            return !isHexDigit(static_cast<unsigned char>(text_[at_])) || number(text, 16, 0);
        }
        if (ch >= '0' && ch <= '7') {
            return number(text, 8, static_cast<char16_t>(ch - '0'));
        }
        if ((ch == '\n' || ch == '\r') && at_ < text_.size()) {
            const char next = text_[at_];
            if ((next == '\n' || next == '\r') && next != ch) {
                ++at_;  // a line break escaped: nothing
            }
        }
        return true;  // any other character after a backslash: nothing
    }

    // The digits of a numeric escape, folded into 16 bits; false when the
    // text ends within them.
    bool number(QString& text, int base, char16_t value)
    {
        while (at_ < text_.size()) {
            const char ch = text_[at_];
            const int digit =
                base == 16 && isHexDigit(static_cast<unsigned char>(ch))
                    ? static_cast<int>(
                          QByteArrayView(kHexDigits).indexOf(static_cast<char>(ch >= 'a' ? ch - ('a' - 'A') : ch)))
                : base == 8 && ch >= '0' && ch <= '7' ? ch - '0'
                                                      : -1;
            if (digit < 0) {
                text += QChar(value);
                return true;
            }
            value = static_cast<char16_t>(value * base + digit);
            ++at_;
        }
        text += QChar(value);
        return false;
    }

    QByteArrayView text_;
    qsizetype at_ = 0;
};

// The value a text with a marker stands for; nothing when the marker is not
// one of them or its arguments do not fit.
std::optional<QVariant> markedValue(const QString& text)
{
    if (text.startsWith(QLatin1StringView("@ByteArray("))) {
        return QVariant(QStringView(text).sliced(11).chopped(1).toLatin1());
    }
    if (text.startsWith(QLatin1StringView("@String("))) {
        return QVariant(text.sliced(8).chopped(1));
    }
    const bool date = text.startsWith(QLatin1StringView("@DateTime("));
    if (date || text.startsWith(QLatin1StringView("@Variant("))) {
        QByteArray bytes = QStringView(text).sliced(date ? 10 : 9).toLatin1();
        QDataStream stream(&bytes, QIODevice::ReadOnly);
        stream.setVersion(date ? QDataStream::Qt_5_6 : QDataStream::Qt_4_0);
        QVariant value;
        stream >> value;
        return value;
    }
    if (text == QLatin1StringView("@Invalid()")) {
        return QVariant();
    }
    struct Geometry {
        const char* marker;
        qsizetype count;
    };
    for (const Geometry geometry : {Geometry{"@Rect(", 4}, Geometry{"@Size(", 2}, Geometry{"@Point(", 2}}) {
        const QLatin1StringView marker(geometry.marker);
        if (!text.startsWith(marker)) {
            continue;
        }
        const QStringList a = text.sliced(marker.size(), text.size() - marker.size() - 1).split(QLatin1Char(' '));
        if (a.size() != geometry.count) {
            return std::nullopt;
        }
        if (geometry.count == 4) {
            return QVariant(QRect(a[0].toInt(), a[1].toInt(), a[2].toInt(), a[3].toInt()));
        }
        return text[1] == QLatin1Char('S') ? QVariant(QSize(a[0].toInt(), a[1].toInt()))
                                           : QVariant(QPoint(a[0].toInt(), a[1].toInt()));
    }
    return std::nullopt;
}

// The value of one text: a marked value, "@@" for a text that begins with
// "@", or the text.
QVariant valueOf(const QString& text)
{
    if (text.startsWith(QLatin1Char('@'))) {
        if (text.endsWith(QLatin1Char(')'))) {
            if (std::optional<QVariant> marked = markedValue(text)) {
                return *marked;
            }
        }
        if (text.startsWith(QLatin1StringView("@@"))) {
            return QVariant(text.sliced(1));
        }
    }
    return QVariant(text);
}

// The value of a list: texts, unless an item is marked (then values).
QVariant valueOfItems(const QStringList& items)
{
    QStringList texts = items;
    for (QString& text : texts) {
        if (!text.startsWith(QLatin1Char('@'))) {
            continue;
        }
        if (text.size() < 2 || text[1] != QLatin1Char('@')) {
            QVariantList values;
            values.reserve(items.size());
            for (const QString& item : items) {
                values.append(valueOf(item));
            }
            return values;
        }
        text.remove(0, 1);
    }
    return texts;
}

// A section's name as the prefix of its keys: "" for [General].
QString sectionPrefix(QByteArrayView line, bool& ok)
{
    const qsizetype close = line.indexOf(']');
    ok = ok && close >= 0;
    const QByteArray name = (close < 0 ? line.sliced(1) : line.sliced(1, close - 1)).toByteArray().trimmed();
    if (name.compare("general", Qt::CaseInsensitive) == 0) {
        return QString();
    }
    QString prefix;
    if (name.compare("%general", Qt::CaseInsensitive) == 0) {
        prefix = QString::fromLatin1(name.sliced(1));
    } else {
        appendUnescapedKey(name, prefix);
    }
    return prefix + QLatin1Char('/');
}

bool readSettings(QIODevice& device, QSettings::SettingsMap& settings)
{
    // A line that is not understood is passed over, as the INI reader does;
    // the others count.
    decode(device.readAll(), settings);
    return true;
}

// Why the last write of this thread's settings failed, for save(); empty
// when none failed since save() began.
thread_local QString writeFailure;

bool writeSettings(QIODevice& device, const QSettings::SettingsMap& settings)
{
    const QByteArray text = encode(settings);
    auto* file = qobject_cast<QFileDevice*>(&device);
    if (device.write(text) != text.size() || (file != nullptr && !file->flush())) {
        writeFailure = device.errorString();
        return false;
    }
    // On the disk, all of it, before QSettings renames the file over the
    // earlier one; a failure here leaves that one as it was.
    if (file != nullptr && ::fsync(file->handle()) != 0) {
        writeFailure = QString::fromStdString(base::posixError(errno).message);
        return false;
    }
    return true;
}

}  // namespace

QSettings::Format ini()
{
    static const QSettings::Format format =
        QSettings::registerFormat(QStringLiteral("ini"), readSettings, writeSettings, Qt::CaseSensitive);
    return format;
}

std::optional<QString> save(QSettings& settings)
{
    writeFailure.clear();
    settings.sync();
    switch (settings.status()) {
    case QSettings::NoError: return std::nullopt;
    case QSettings::FormatError: return QStringLiteral("its file cannot be read");
    case QSettings::AccessError: break;
    }
    // Before any write: the lock file, the temporary file or the rename.
    return writeFailure.isEmpty() ? QStringLiteral("the file or its folder cannot be written") : writeFailure;
}

QByteArray encode(const QSettings::SettingsMap& settings)
{
    // Sections by the first component of their keys, both in name order.
    QMap<QString, QMap<QString, QVariant>> sections;
    for (auto entry = settings.cbegin(); entry != settings.cend(); ++entry) {
        const qsizetype slash = entry.key().indexOf(QLatin1Char('/'));
        if (slash < 0) {
            sections[QString()].insert(entry.key(), entry.value());
        } else {
            sections[entry.key().left(slash)].insert(entry.key().sliced(slash + 1), entry.value());
        }
    }
    QByteArray text;
    for (auto section = sections.cbegin(); section != sections.cend(); ++section) {
        QByteArray name;
        appendKey(section.key(), name);
        if (section != sections.cbegin()) {
            text += '\n';
        }
        if (name.isEmpty()) {
            text += "[General]";
        } else if (name.compare("general", Qt::CaseInsensitive) == 0) {
            text += "[%General]";
        } else {
            text += '[' + name + ']';
        }
        text += '\n';
        for (auto entry = section->cbegin(); entry != section->cend(); ++entry) {
            appendKey(entry.key(), text);
            text += '=';
            appendValue(entry.value(), text);
            text += '\n';
        }
    }
    return text;
}

bool decode(QByteArrayView text, QSettings::SettingsMap& settings)
{
    if (text.startsWith("\xef\xbb\xbf")) {
        text = text.sliced(3);
    }
    // The lines of each section, read section after section in name order:
    // where a key appears twice, the later one counts.
    QMap<QString, QList<std::pair<QByteArrayView, qsizetype>>> sections;
    QString prefix;
    bool ok = true;
    LineReader lines(text);
    QByteArrayView line;
    qsizetype equals = -1;
    while (lines.next(line, equals)) {
        if (line.startsWith('[')) {
            prefix = sectionPrefix(line, ok);
        } else {
            sections[prefix].append({line, equals});
        }
    }
    for (auto section = sections.cbegin(); section != sections.cend(); ++section) {
        for (const auto& [entry, at] : *section) {
            if (at < 0) {
                ok = ok && entry.startsWith(';');
                continue;
            }
            QString key = section.key();
            appendUnescapedKey(entry.first(at).trimmed(), key);
            QString value;
            QStringList items;
            const bool isList = ValueReader(entry.sliced(at + 1)).read(value, items);
            settings.insert(key, isList ? valueOfItems(items) : valueOf(value));
        }
    }
    return ok;
}

}  // namespace SettingsFormat
