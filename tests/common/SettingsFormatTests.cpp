// The settings files' format against Qt's own INI reader and writer: the
// same bytes written for the same settings, the same settings read from the
// same bytes (Qt's files, hand-written ones and random ones), a save on a
// full disk that keeps the earlier file, and why a save failed.

#include <gtest/gtest.h>

#include <QDateTime>
#include <QPoint>
#include <QRect>
#include <QSettings>
#include <QSize>
#include <QTimeZone>

#include <fstream>
#include <optional>
#include <random>
#include <set>

#include "FullFileSystem.h"
#include "TemporaryDirectory.h"
#include "TestText.h"
#include "common/SettingsFormat.h"
#include "QStringPrinter.h"

namespace fs = std::filesystem;

// Settings as "key: type value" lines, for the failures' messages.
void PrintTo(const QSettings::SettingsMap& settings, std::ostream* out)
{
    // This stands outside the unnamed namespace because GoogleTest finds PrintTo through the
    // namespace of the argument's type, and QMap is in the global one. The type name tells a text
    // from a byte array with the same content, and the hex shows control characters that the text
    // would hide.
    for (auto entry = settings.cbegin(); entry != settings.cend(); ++entry) {
        *out << "\n  " << entry.key().toStdString() << ": " << entry.value().typeName() << " "
             << QVariant(entry.value()).toStringList().join(QStringLiteral("|")).toStdString()
             << entry.value().toByteArray().toHex().toStdString();
    }
}

namespace {

using Settings = QSettings::SettingsMap;

// Settings written and read through QSettings in a format, each time in a
// file of its own (QSettings keeps what it read or wrote per file name, so a
// name is never used twice).
class Files {
public:
    QByteArray write(QSettings::Format format, const Settings& settings)
    {
        const QString file = next();
        {
            // QSettings writes its pending changes at the latest when it is destroyed, so the
            // inner scope has to end before the file is read back.
            QSettings writer(file, format);
            for (auto entry = settings.cbegin(); entry != settings.cend(); ++entry) {
                writer.setValue(entry.key(), entry.value());
            }
        }
        return QByteArray::fromStdString(readFile(file.toStdString()));
    }

    Settings read(QSettings::Format format, const QByteArray& text)
    {
        const QString file = next();
        // The stream is a temporary, closed at the end of this statement, so the bytes are in the
        // file before the reader opens it.
        std::ofstream(file.toStdString(), std::ios::binary) << text.toStdString();
        const QSettings reader(file, format);
        Settings settings;
        for (const QString& key : reader.allKeys()) {
            if (!key.isEmpty()) {  // a key of only slashes: there, but nothing can ask for it
                settings.insert(key, reader.value(key));
            }
        }
        return settings;
    }

private:
    QString next() { return QString::fromStdString((folder_.path() / std::to_string(++count_)).string() + ".ini"); }

    TemporaryDirectory folder_;
    int count_ = 0;
};

QByteArray allBytes()
{
    QByteArray bytes;
    for (int value = 0; value < 256; ++value) {
        bytes.append(static_cast<char>(value));
    }
    return bytes;
}

// Settings of every kind that Qt's INI format knows.
std::vector<std::pair<const char*, Settings>> settingsTable()
{
    // This character lies outside the basic plane and takes two UTF-16 units in a QString, so a
    // writer that works unit by unit has to deal with a surrogate pair.
    const QString emoji = QString::fromUtf8("\xF0\x9F\x94\xA5");
    // Several rows hold values that are easily mistaken for something else. A hex escape takes the
    // hex digits that follow it, so a "9" right after character 1 must not be read as part of the
    // escape. A text that starts with "@" must not come back as a marker such as a byte array.
    // Keys without a group go under [General], so a real group of that name, in either case, needs
    // another spelling, and "%General" must stay distinct from it.
    return {
        {"the application's own",
         {{"MainWindow/geometry", allBytes().repeated(2)},
          {"SensorIssuesBanner/dismissedBuild", QStringLiteral("1042")},
          {"automaticallyChecks", true},
          {"automaticallyDownloads", false},
          {"lastCheck", QStringLiteral("2026-01-02T03:04:05Z")}}},
        {"texts that need escapes and quotes",
         {{"specials", QStringLiteral("a;b,c=d\"e\\f")},
          {"blanks", QStringLiteral("  both ends  ")},
          {"controls", QString::fromUtf8("tab\tline\nreturn\rbell\a\x01\x1f\x7f")},
          {"nul then digits", QString(QChar(0)) + QStringLiteral("12ab") + QChar(1) + QStringLiteral("9z")},
          {"at", QStringLiteral("@at")},
          {"at at", QStringLiteral("@@at")},
          {"marker lookalike", QStringLiteral("@ByteArray(not bytes)")},
          {"empty", QString()},
          {"wide", QString::fromUtf8("é中") + emoji}}},
        {"keys of every shape",
         {{"top", 1},
          {"a b/c d/e", 2},
          {QString::fromUtf8("ключ/中文%"), 3},
          {"general/lower", 4},
          {"General/upper", 5},
          {"%General/percent", 6},
          {"x.y_z-w/deep/er/still", 7}}},
        {"numbers and lists",
         {{"int", -42},
          {"long", qlonglong(1) << 40},
          {"double", 0.1},
          {"list", QStringList{"a", "b,c", " d ", "@e"}},
          {"empty list", QStringList{}},
          {"values", QVariantList{1, QStringLiteral("x"), QByteArray("y")}},
          {"one value", QVariantList{QStringLiteral("one")}}}},
        {"geometry, dates and other values",
         {{"rect", QRect(1, -2, 3, 4)},
          {"size", QSize(5, 6)},
          {"point", QPoint(-7, 8)},
          {"date", QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5), QTimeZone::utc())},
          {"map", QVariantMap{{"k", 1}}},
          {"nothing", QVariant()}}},
    };
}

// Random settings: keys and texts from characters that need every escape.
Settings randomSettings(std::mt19937& random)
{
    const QString keyCharacters = QString::fromUtf8("abcXYZ019 _.-%é中");
    const QString textCharacters =
        QString::fromUtf8("aZ09 \t;,=\"\\@()%éÿ中\x01\x7f") + QChar(0) + QString::fromUtf8("\xF0\x9F\x94\xA5");
    // Picks up to longest characters, possibly none. A position on the second half of a surrogate
    // pair steps back to the first, and a first half brings its second along, so the text never
    // holds half a pair. A picked pair counts as one step but adds two units, so the text can be
    // longer than longest in UTF-16 units.
    const auto pick = [&random](const QString& from, int longest) {
        QString text;
        const int length = std::uniform_int_distribution<int>(0, longest)(random);
        for (int i = 0; i < length; ++i) {
            qsizetype at = std::uniform_int_distribution<qsizetype>(0, from.size() - 1)(random);
            if (from[at].isLowSurrogate()) {
                --at;
            }
            text += from[at];
            if (from[at].isHighSurrogate()) {
                text += from[at + 1];
            }
        }
        return text;
    };
    Settings settings;
    const int count = std::uniform_int_distribution<int>(1, 6)(random);
    for (int i = 0; i < count; ++i) {
        QString key;
        const int parts = std::uniform_int_distribution<int>(1, 3)(random);
        for (int part = 0; part < parts; ++part) {
            // The leading "k" keeps each part from being empty. Without it two slashes could meet,
            // and QSettings tidies such keys, so the key stored would differ from the one given to
            // encode. Two parts may give "kab/k".
            key += (part > 0 ? QStringLiteral("/") : QString()) + QStringLiteral("k") + pick(keyCharacters, 4);
        }
        QVariant value;
        // Four kinds with equal chances: a text, a byte array, a list of two texts and a number.
        // The texts, list items and byte arrays may be empty.
        switch (std::uniform_int_distribution<int>(0, 3)(random)) {
        case 0: value = pick(textCharacters, 12); break;
        case 1: {
            QByteArray bytes;
            for (int b = std::uniform_int_distribution<int>(0, 20)(random); b > 0; --b) {
                bytes.append(static_cast<char>(std::uniform_int_distribution<int>(0, 255)(random)));
            }
            value = bytes;
            break;
        }
        case 2: value = QStringList{pick(textCharacters, 5), pick(textCharacters, 5)}; break;
        default: value = std::uniform_int_distribution<int>(-1000, 1000)(random); break;
        }
        // A key drawn twice replaces the earlier value, so the map may end up with fewer than
        // count entries.
        settings.insert(key, value);
    }
    return settings;
}

TEST(SettingsFormat, WritesWhatQtsIniWriterWritesAndReadsItAsQtDoes)
{
    Files files;
    const QSettings::Format ours = SettingsFormat::ini();
    // Qt's own output is the reference. The same bytes must come from encode directly and from
    // QSettings using our format, and then both readers must agree on them. The result is compared
    // with Qt's reading and not with the settings put in, because INI text does not keep every
    // type: the number -42 comes back as the text "-42".
    const auto expectTheSame = [&](const Settings& settings) {
        const QByteArray text = files.write(QSettings::IniFormat, settings);
        EXPECT_EQ(SettingsFormat::encode(settings), text);
        EXPECT_EQ(files.write(ours, settings), text);
        EXPECT_EQ(files.read(ours, text), files.read(QSettings::IniFormat, text));
    };
    for (const auto& [what, settings] : settingsTable()) {
        SCOPED_TRACE(what);
        expectTheSame(settings);
    }
    // With a fixed seed the rounds are the same on each run with the same standard library, so the
    // round number in the trace is enough to find a failing case again. The loop ends at the first
    // failure, and does not start if the table above has already failed.
    std::mt19937 random(29);
    for (int round = 0; round < 100 && !HasFailure(); ++round) {
        SCOPED_TRACE(round);
        expectTheSame(randomSettings(random));
    }
}

TEST(SettingsFormat, ReadsHandWrittenFilesAsQtDoes)
{
    // No expected values are written down, as Qt's reading is the answer, including for malformed
    // input such as a quote left open, an escape without digits, a percent code that is not hex or
    // a section without its closing bracket. In the text with two [d] sections, all three lines
    // name the key d/x, so both readers must also agree on which value stays.
    const char* const texts[] = {
        "\xEF\xBB\xBF[General]\nbom=1\n",
        "; a comment\n\n  [Section]  \n  key  =  value with blanks  \n;another=comment\n",
        "[a]\r\nwindows=line\r\nends=here\r\n",
        "[q]\nquoted=\"a;b\" ; and a comment\nhalf=\"open\nnext=line\n",
        "[c]\ncontinued=first \\\n second\nlist=a , b,\"c\" , d\n",
        "[e]\nhex=\\x41\\x4g\\x\noct=\\101\\7\\08\nunknown=\\q\\?\\'\nend=trailing\\",
        "[k]\n%U4E2D%41%zz%=1\nback\\slash=2\n",
        "[d]\nx=1\n[d]\nx=2\n[General]\nd/x=3\n",
        "no section\n[broken\nx=1\n[%general]\ny=2\n[GENERAL]\nz=3\n",
        "[v]\nbytes=@ByteArray(\\x1\\0)\nrect=@Rect(1 2)\ninvalid=@Invalid()\nlist=@Size(1 2), @@x\n",
    };
    Files files;
    const QSettings::Format ours = SettingsFormat::ini();
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        EXPECT_EQ(files.read(ours, text), files.read(QSettings::IniFormat, text));
    }
    // Random texts of the pieces the format is made of.
    const std::vector<QByteArray> pieces = {
        "[",   "]",      "=", "\"",          "\\", ";",    ",",   "\n",       "\r",      " ", "\t",  "k",   "v1",
        "%41", "%U4E2D", "@", "@ByteArray(", ")",  "\\x4", "\\0", "\xC3\xA9", "general", "/", "\\n", "\\\n"};
    // Each text strings together up to 40 pieces, and can be empty. Drawing whole pieces instead
    // of single characters lets markers like "@ByteArray(" and codes like "%U4E2D" turn up often,
    // in places where they do not belong.
    std::mt19937 random(29);
    for (int round = 0; round < 2000; ++round) {
        QByteArray text;
        for (int count = std::uniform_int_distribution<int>(0, 40)(random); count > 0; --count) {
            text += pieces[std::uniform_int_distribution<std::size_t>(0, pieces.size() - 1)(random)];
        }
        SCOPED_TRACE(text.toStdString());
        // An ASSERT, so the first mismatch ends the test, with the trace giving the text that
        // caused it.
        ASSERT_EQ(files.read(ours, text), files.read(QSettings::IniFormat, text));
    }
}

TEST(SettingsFormat, ASaveSaysWhyItFailedAndNothingWhenItDidNot)
{
    TemporaryDirectory folder;
    // A regular file used as a folder stops the save whoever runs the tests, whereas missing write
    // permission would not stop root.
    std::ofstream(folder.path() / "file") << "not a folder";
    struct Row {
        const char* what;
        fs::path file;
        std::optional<QString> failure;
    };
    // The Kelvane folder of the first row does not exist yet, so a save that succeeds has to make
    // it as well. An empty failure stands for success.
    const Row rows[] = {
        {"a folder that takes it", folder.path() / "Kelvane" / "Kelvane.ini", std::nullopt},
        {"a folder that cannot be made (a file stands in its place)", folder.path() / "file" / "Kelvane.ini",
         QStringLiteral("the file or its folder cannot be written")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        QSettings settings(QString::fromStdString(row.file.string()), SettingsFormat::ini());
        settings.setValue(QStringLiteral("MainWindow/geometry"), allBytes());
        EXPECT_EQ(SettingsFormat::save(settings), row.failure);
        // Checked while settings is still alive, so the file must come from save and not from the
        // write QSettings makes when it is destroyed.
        EXPECT_EQ(fs::exists(row.file), !row.failure.has_value());
    }
}

TEST(SettingsFormat, ASaveOnAFullDiskKeepsTheEarlierFileWhole)
{
    FullFileSystem disk;
    if (!disk.available()) {
        GTEST_SKIP() << disk.problem();
    }
    const QString file = QString::fromStdString((disk.path() / "Kelvane.ini").string());
    {
        QSettings settings(file, SettingsFormat::ini());
        settings.setValue(QStringLiteral("MainWindow/geometry"), allBytes());
        // Written out explicitly so that the status can be checked while the object still exists;
        // the destructor could not report a failure.
        settings.sync();
        ASSERT_EQ(settings.status(), QSettings::NoError);
    }
    const std::string earlier = readFile(file.toStdString());
    // A page left: room for Qt's lock file, none for the new settings.
    ASSERT_TRUE(disk.fill(4096));
    {
        QSettings settings(file, SettingsFormat::ini());
        EXPECT_EQ(settings.value(QStringLiteral("MainWindow/geometry")).toByteArray(), allBytes());
        // 40 times 256 bytes is 10240 before any escapes, more than twice the 4096 bytes left on
        // the disk.
        settings.setValue(QStringLiteral("MainWindow/geometry"), allBytes().repeated(40));
        // The failure carries the system's own text for a full disk, not the general sentence
        // about the file or its folder expected in the test above.
        EXPECT_EQ(SettingsFormat::save(settings), QStringLiteral("No space left on device"));
        EXPECT_EQ(settings.status(), QSettings::AccessError);
        EXPECT_EQ(settings.value(QStringLiteral("MainWindow/geometry")).toByteArray(), allBytes().repeated(40))
            << "what was set stays set for the run";
    }
    // Compared after the scope has ended, so the attempt QSettings makes on destruction must leave
    // the earlier file alone too. EXPECT_TRUE keeps a failure from printing both files.
    EXPECT_TRUE(readFile(file.toStdString()) == earlier);
    // Neither a lock file nor a half-written temporary file may stay behind.
    EXPECT_EQ(disk.names(), std::set<std::string>{"Kelvane.ini"});
}

}  // namespace
