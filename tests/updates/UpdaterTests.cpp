// The self-update module: the wrapper's rules, strict keys and signatures,
// the installation's ownership rules, safe extraction, and whole updates
// against a real local HTTPS server into a temporary installation.

#include <gtest/gtest.h>

#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimeZone>
#include <QTimer>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <set>
#include <sstream>
#include <stop_token>

#include "CoreApplication.h"
#include "FullFileSystem.h"
#include "LocalHttpsServer.h"
#include "ManualScheduler.h"
#include "ProcessRunner.h"
#include "ProcessWatch.h"
#include "TemporaryDirectory.h"
#include "TestText.h"
#include "RecordingUpdaterController.h"
#include "UpdateTesting.h"
#include "Base/UniqueFd.h"
#include "Platform/Bundle.h"
#include "web/WebClient.h"
#include "updates/UpdateArchive.h"
#include "updates/UpdateController.h"
#include "updates/UpdateInstallation.h"
#include "updates/Updater.h"

namespace fs = std::filesystem;
using Type = ArchiveEntry::Type;

namespace {

// ------------------------------------------------------------------ wrapper

TEST(UpdaterWrapper, ControllerOnlyForAnHttpsFeedAndAStrict32ByteKey)
{
    // 32 bytes become 44 Base64 characters of which the last is the fill character, so the first
    // 43 are the same key without its fill.
    const std::string key32 = QByteArray(32, '\x07').toBase64().toStdString();
    // Keys of 31, 32 and 33 bytes all take 44 characters in Base64, so the length of the text
    // cannot tell them apart and the decoded size must be checked. The rows with a byte above 0x7F
    // replace as many characters as they add, so they too keep 44. The row of 0xfb bytes encodes
    // to the URL alphabet's - and _, which the strict alphabet does not have.
    const struct {
        std::optional<std::string> feed;
        std::optional<std::string> key;
        bool controller;
    } cases[] = {
        {"https://example.com/feed.json", key32, true},
        {"http://example.com/feed.json", key32, false},
        {"HTTPS://example.com/feed.json", key32, false},
        {"https://", key32, false},
        {std::nullopt, key32, false},
        {"https://example.com/feed.json", QByteArray(31, 'a').toBase64().toStdString(), false},
        {"https://example.com/feed.json", QByteArray(33, 'a').toBase64().toStdString(), false},
        {"https://example.com/feed.json", key32.substr(0, 43), false},  // fill character missing
        {"https://example.com/feed.json", " " + key32, false},
        {"https://example.com/feed.json", key32.substr(0, 20) + "\n" + key32.substr(20), false},
        {"https://example.com/feed.json", QByteArray(32, '\xfb').toBase64(QByteArray::Base64UrlEncoding).toStdString(),
         false},
        {"https://example.com/feed.json", "not base64!", false},
        {"https://example.com/feed.json", "\xff" + key32.substr(1), false},      // a byte above 0x7F
        {"https://example.com/feed.json", "\xc3\xa9" + key32.substr(2), false},  // a letter outside ASCII
        {"https://example.com/feed.json", std::nullopt, false},
    };
    for (const auto& c : cases) {
        // Set only when the factory is called, so a null here after a refusal shows that no
        // controller was even made, and not just that one was dropped.
        RecordingController* made = nullptr;
        Updater updater({c.feed, c.key}, [&](const QUrl&, const Ed25519PublicKey&) {
            auto controller = std::make_unique<RecordingController>();
            made = controller.get();
            return controller;
        });
        EXPECT_EQ(updater.controller() != nullptr, c.controller) << c.feed.value_or("-") << " " << c.key.value_or("-");
        if (!c.controller) {
            EXPECT_EQ(made, nullptr);
            // Without a controller the calls must be harmless and the getters must give their
            // empty answers, even right after a setter was asked to turn checks on.
            updater.startIfNeeded();
            updater.checkForUpdates();
            updater.setChecksAutomatically(true);
            EXPECT_FALSE(updater.checksAutomatically());
            EXPECT_FALSE(updater.downloadsAutomatically());
            EXPECT_FALSE(updater.lastCheckDate());
            EXPECT_FALSE(updater.started());
        }
    }
}

// Two checks come before the explicit start. The first check has to start the controller itself,
// and the later start must find that done, which gives one start and two checks.
TEST(UpdaterWrapper, StartsOnceWhoeverComesFirstAndPassesSettingsThrough)
{
    RecordingController* controller = nullptr;
    Updater updater({"https://example.com/feed.json", QByteArray(32, '\x01').toBase64().toStdString()},
                    [&](const QUrl&, const Ed25519PublicKey&) {
                        auto made = std::make_unique<RecordingController>();
                        controller = made.get();
                        return made;
                    });
    // The tests below read through this pointer, which the factory filled during construction; the
    // Updater owns the object.
    ASSERT_TRUE(controller);
    updater.checkForUpdates();
    updater.checkForUpdates();
    updater.startIfNeeded();
    EXPECT_EQ(controller->starts, 1);
    EXPECT_EQ(controller->checks, 2);
    EXPECT_TRUE(updater.started());

    updater.setChecksAutomatically(false);
    updater.setDownloadsAutomatically(false);
    EXPECT_FALSE(controller->checksOn);
    EXPECT_FALSE(controller->downloadsOn);
    EXPECT_EQ(updater.lastCheckDate(), controller->last);
}

// The signature's S plus the group order L: the same point, a non-canonical scalar.
QByteArray withNonCanonicalScalar(QByteArray signature)
{
    static constexpr unsigned char order[32] = {
        0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7, 0xa2, 0xde, 0xf9, 0xde, 0x14,
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10,
    };
    // Adds two 32-byte numbers stored lowest byte first, carrying from byte to byte: 0x20 plus
    // 0xed is 0x10d, so 0x0d is stored and 1 goes on to the next byte. S is below L in a proper
    // signature and L is far below half the range of 32 bytes, so no carry is left at the end.
    unsigned carry = 0;
    for (int index = 0; index < 32; ++index) {
        // S is the second half of the 64-byte signature, hence the offset of 32. The cast matters
        // where char is signed: a byte of 0x80 or more would otherwise enter the sum as a negative
        // number.
        const unsigned sum = static_cast<unsigned char>(signature[32 + index]) + order[index] + carry;
        signature[32 + index] = static_cast<char>(sum & 0xff);
        carry = sum >> 8;
    }
    return signature;
}

// Works on its own copy and changes the lowest bit of one byte, so the caller's bytes stay as they
// were. The index must lie inside the array.
QByteArray flipped(QByteArray bytes, qsizetype index)
{
    bytes[index] = static_cast<char>(bytes[index] ^ 0x01);
    return bytes;
}

// Each row is verified three ways: from memory, through a reader that hands out pieces, and from a
// file descriptor. The three must agree, because an archive may reach the verifier by any of them.
TEST(UpdateSignatures, OnlyTheKeyOwnersSignatureOverTheExactBytesWholeOrReadInPieces)
{
    const SigningKey key;
    const SigningKey other;
    const QByteArray bytes = makeArchive(bundleEntries("1.3", "31"));
    const QByteArray signature = key.sign(bytes);
    // Larger than the pieces the verifier reads at once.
    const QByteArray large = QByteArray(qsizetype{3} * 1024 * 1024 + 17, 'L');
    // Only R, the first 32 bytes, is replaced; S keeps the value the key owner's signature had.
    QByteArray smallOrderR = signature;
    smallOrderR.replace(0, 32, QByteArray(1, '\x01') + QByteArray(31, '\0'));  // the neutral point
    // The two flipped signature bytes lie in different halves: index 3 is in R (bytes 0 to 31) and
    // index 40 in S (bytes 32 to 63). The bit changed at 2 MiB of the large input would go unseen
    // by a verifier that looked at the first piece alone.
    const struct {
        const char* name;
        QByteArray bytes;
        QByteArray signature;
        const Ed25519PublicKey& key;
        bool valid;
    } cases[] = {
        {"the key owner's", bytes, signature, key.publicKey, true},
        {"empty bytes", {}, key.sign({}), key.publicKey, true},
        {"several pieces", large, key.sign(large), key.publicKey, true},
        {"another key's signature", bytes, other.sign(bytes), key.publicKey, false},
        {"another key", bytes, signature, other.publicKey, false},
        {"a byte more", bytes + '\0', signature, key.publicKey, false},
        {"a byte less", bytes.chopped(1), signature, key.publicKey, false},
        {"a bit changed far in", flipped(large, qsizetype{2} * 1024 * 1024), key.sign(large), key.publicKey, false},
        {"short signature", bytes, signature.chopped(1), key.publicKey, false},
        {"zero signature", bytes, QByteArray(64, '\0'), key.publicKey, false},
        {"R changed", bytes, flipped(signature, 3), key.publicKey, false},
        {"S changed", bytes, flipped(signature, 40), key.publicKey, false},
        {"S not canonical", bytes, withNonCanonicalScalar(signature), key.publicKey, false},
        {"R of small order", bytes, smallOrderR, key.publicKey, false},
    };
    TemporaryDirectory folder;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(verifySignature(c.bytes, c.signature, c.key), c.valid);
        // In odd-sized pieces, as a reader may give them.
        qsizetype offset = 0;
        // The reader's contract is to return how many bytes it put into the buffer, 0 at the end
        // and a negative number on failure. Giving fewer bytes than there is room for is allowed
        // and does not mean the end. It advances the offset it captured, so it serves for one pass
        // only.
        const SignedBytesReader pieces = [&](unsigned char* buffer, std::size_t room) -> std::ptrdiff_t {
            const qsizetype count = std::min<qsizetype>({qsizetype(room), 7777, c.bytes.size() - offset});
            std::memcpy(buffer, c.bytes.constData() + offset, static_cast<std::size_t>(count));
            offset += count;
            return count;
        };
        EXPECT_EQ(verifySignature(pieces, c.signature, c.key), c.valid);
        const fs::path file = folder.path() / "archive";
        // The stream is a temporary that ends with this statement, so the bytes are flushed and
        // the file closed before it is opened for reading. Truncating matters because the cases
        // share one file name and differ in length.
        std::ofstream(file, std::ios::binary | std::ios::trunc).write(c.bytes.constData(), c.bytes.size());
        const base::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
        EXPECT_EQ(verifyFileSignature(fd.get(), c.signature, c.key), c.valid);
    }
    // A reader that fails, or a stop request, gives no verdict.
    const auto failing = [](unsigned char*, std::size_t) -> std::ptrdiff_t { return -1; };
    // The signature is a good one over empty input, so a verifier that took the failure for the
    // end of the data would accept it.
    EXPECT_FALSE(verifySignature(failing, key.sign({}), key.publicKey));
    std::stop_source stop;
    stop.request_stop();
    const auto nothing = [](unsigned char*, std::size_t) -> std::ptrdiff_t { return 0; };
    // Again the signature fits the empty input this reader gives, so nothing but the stop request
    // can make the result false.
    EXPECT_FALSE(verifySignature(nothing, key.sign({}), key.publicKey, stop.get_token()));
    EXPECT_EQ(decodePublicKey(key.publicKeyBase64()), key.publicKey);
}

// The tool prints the public key on standard output and puts the secret one into the file. The
// test looks at a normal run, at a second run on the same path, and at a disk with no room left.
TEST(UpdateTool, AKeyFileIsWrittenWholeOrNotAtAll)
{
    TemporaryDirectory folder;
    const fs::path key = folder.path() / "secret.key";
    const ProcessResult made = runProcess(KELVANE_TEST_UPDATE_TOOL, {"keygen", key.string()});
    EXPECT_EQ(made.exitCode, 0) << made.standardError;
    // The output ends with a line feed, and the strict decoder refuses white space, so it is
    // trimmed first.
    EXPECT_TRUE(decodePublicKey(QByteArray::fromStdString(made.standardOutput).trimmed().toStdString()));
    EXPECT_EQ(readFile(key).size(), 89u) << "64 bytes in Base64 and a line feed";
    EXPECT_EQ(fs::status(key).permissions(), fs::perms(0600));
    EXPECT_EQ(runProcess(KELVANE_TEST_UPDATE_TOOL, {"keygen", key.string()}).exitCode, 1) << "never over a key";

    // The checks above have already run by now, so a machine that cannot provide a full disk skips
    // only the rest.
    FullFileSystem disk;
    if (!disk.available()) {
        GTEST_SKIP() << disk.problem();
    }
    ASSERT_TRUE(disk.fill(0));
    const ProcessResult full = runProcess(KELVANE_TEST_UPDATE_TOOL, {"keygen", (disk.path() / "secret.key").string()});
    EXPECT_EQ(full.exitCode, 1);
    EXPECT_NE(full.standardError.find("cannot write a new secret key file"), std::string::npos) << full.standardError;
    // An empty folder means that the file which could not be completed was removed, so a later
    // keygen on that path would not stumble over a fragment.
    EXPECT_TRUE(disk.names().empty()) << "no part of a key";
}

// -------------------------------------------------------------- installation

class Installations : public ::testing::Test {
protected:
    TemporaryDirectory folder;
    // Built from folder, so it has to be declared after it. The path is only named here;
    // makeInstallation creates it.
    fs::path root = folder.path() / "Kelvane";
};

// Starts from a layout that is accepted and breaks one rule at a time, undoing each change before
// the next, so that a refusal can come only from the rule just broken.
TEST_F(Installations, OnlyALaidOutInstallationOwnedByTheUserWhoIsNotRoot)
{
    const fs::path bundle = makeInstallation(root, "1.2", "27");
    QString why;
    const auto installation = UpdateInstallation::forBundle(bundle, testUpdateUser(), &why);
    ASSERT_TRUE(installation) << why.toStdString();
    EXPECT_EQ(installation->runningBuild(), 27);
    // Compared with the canonical path because the temporary folder may itself be reached through
    // a symbolic link.
    EXPECT_EQ(installation->root(), fs::canonical(root));

    EXPECT_FALSE(UpdateInstallation::forBundle(bundle, 0, &why));
    EXPECT_TRUE(why.contains(QStringLiteral("root")));
    // The files' owner and the user asked about now differ, which is how an installation made by
    // someone else looks. The reason points the user to the package manager.
    EXPECT_FALSE(UpdateInstallation::forBundle(bundle, testUpdateUser() + 1, &why));
    EXPECT_TRUE(why.contains(QStringLiteral("package manager")));

    // With group write permission, other members of the group could change what the updater relies
    // on, so ownership alone is not enough.
    fs::permissions(root, fs::perms::group_write, fs::perm_options::add);
    EXPECT_FALSE(UpdateInstallation::forBundle(bundle, testUpdateUser()));
    fs::permissions(root, fs::perms::group_write, fs::perm_options::remove);

    // A bundle whose own build is not its folder's.
    std::ofstream(bundle / "Contents" / "Info.plist") << infoPlist("1.2", "28");
    EXPECT_FALSE(UpdateInstallation::forBundle(bundle, testUpdateUser()));
    std::ofstream(bundle / "Contents" / "Info.plist") << infoPlist("1.2", "27");

    // A bundle that "current" does not name, and one outside the layout.
    fs::create_directories(root / "versions" / "26" / "Kelvane.app");
    // The folder has the right shape, but the link names versions/27, so this copy is not the one
    // that updates would replace.
    EXPECT_FALSE(UpdateInstallation::forBundle(root / "versions" / "26" / "Kelvane.app", testUpdateUser()));
    fs::create_directories(folder.path() / "build" / "Kelvane.app");
    EXPECT_FALSE(UpdateInstallation::forBundle(folder.path() / "build" / "Kelvane.app", testUpdateUser()));
}

// Every archive here goes through install with a build number from the feed. Whatever the reason
// for the refusal, the link must still name 27 and the versions folder must hold nothing else.
TEST_F(Installations, UnsafeArchivesAreRefusedAndNothingIsSwitched)
{
    const fs::path bundle = makeInstallation(root, "1.2", "27");
    const auto installation = UpdateInstallation::forBundle(bundle, testUpdateUser());
    ASSERT_TRUE(installation);

    // Puts the extra entries after a complete good bundle, so that the archive would be
    // installable but for them.
    const auto with = [](std::vector<ArchiveEntry> extra) {
        std::vector<ArchiveEntry> entries = bundleEntries("1.3", "31");
        entries.insert(entries.end(), extra.begin(), extra.end());
        return entries;
    };
    // The two links that climb together need following to be caught. Read as text, here/../../..
    // from Contents ends in the extraction folder, which is still inside. But here points to
    // Contents itself, so the first step up already reaches the bundle, the second the extraction
    // folder and the third its parent.
    const struct {
        const char* name;
        std::vector<ArchiveEntry> entries;
        std::int64_t build;
    } cases[] = {
        {"parent folder", with({{"Kelvane.app/../x", Type::file, "x"}}), 31},
        {"leading parent", with({{"../x", Type::file, "x"}}), 31},
        {"absolute path", with({{"/tmp/kelvane-escape", Type::file, "x"}}), 31},
        {"absolute link", with({{"Kelvane.app/Contents/out", Type::symlink, "/etc"}}), 31},
        {"link out of the tree", with({{"Kelvane.app/Contents/out", Type::symlink, "../../.."}}), 31},
        {"links that climb out together",
         with({{"Kelvane.app/Contents/here", Type::symlink, "."},
               {"Kelvane.app/Contents/up", Type::symlink, "here/../../.."}}),
         31},
        {"hard link", with({{"Kelvane.app/Contents/hard", Type::hardlink, "Kelvane.app/Contents/Info.plist"}}), 31},
        {"fifo", with({{"Kelvane.app/Contents/pipe", Type::fifo, ""}}), 31},
        {"write through a link",
         with({{"Kelvane.app/Contents/dir", Type::symlink, "MacOS"}, {"Kelvane.app/Contents/dir/x", Type::file, "x"}}),
         31},
        {"older inner build", bundleEntries("1.1", "20"), 31},
        {"equal inner build", bundleEntries("1.2", "27"), 31},
        {"feed build not newer", bundleEntries("1.2", "27"), 27},
        {"something beside the bundle", with({{"README", Type::file, "x"}}), 31},
        {"no bundle", {{"Other.app/", Type::folder, "", 0755}}, 31},
        {"not an archive", {}, 31},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // An empty list marks the row that is no archive at all; an archive made from it would be
        // a valid empty one and test something else.
        const QByteArray bytes = c.entries.empty() ? QByteArray("garbage") : makeArchive(c.entries);
        // install returns the reason when it refuses and no value when it succeeds, so a filled
        // optional is the expected result here.
        const std::optional<QString> refusal = installation->install(bytes, c.build);
        ASSERT_TRUE(refusal);
        EXPECT_EQ(fs::read_symlink(root / "current"), fs::path("versions/27"));
        EXPECT_FALSE(fs::exists(root / "versions" / "31"));
        EXPECT_FALSE(fs::exists("/tmp/kelvane-escape"));
        EXPECT_FALSE(fs::exists(root / "versions" / "x"));
        EXPECT_FALSE(fs::exists(root / "x"));
        std::vector<fs::path> left;
        // The iterator also lists names that begin with a dot, so a staging folder or download
        // left behind would show up in this comparison.
        for (const auto& entry : fs::directory_iterator(root / "versions")) {
            left.push_back(entry.path().filename());
        }
        EXPECT_EQ(left, std::vector<fs::path>{"27"});
    }
}

// Build 27 is both running and what the link named before, so it stays beside the new 31, while 12
// is neither and goes.
TEST_F(Installations, GoodArchiveSwitchesKeepsThePreviousAndDropsSpecialBits)
{
    const fs::path bundle = makeInstallation(root, "1.2", "27");
    fs::create_directories(root / "versions" / "12" / "Kelvane.app");  // an older version, pruned
    const auto installation = UpdateInstallation::forBundle(bundle, testUpdateUser());
    ASSERT_TRUE(installation);
    std::vector<ArchiveEntry> entries = bundleEntries("1.3", "31");
    // The set-user-ID bit and write permission for group and others are both in this mode. Of
    // 04777 the installed file may keep 0755.
    entries.push_back({"Kelvane.app/Contents/MacOS/helper", Type::file, "x", 04777});
    const std::optional<QString> failure = installation->install(makeArchive(entries), 31);
    ASSERT_FALSE(failure) << failure->toStdString();

    EXPECT_EQ(fs::read_symlink(root / "current"), fs::path("versions/31"));
    EXPECT_EQ(platform::Bundle(root / "current" / "Kelvane.app").infoString("CFBundleVersion"), "31");
    EXPECT_TRUE(fs::exists(root / "versions" / "27" / "Kelvane.app" / "Contents" / "Info.plist"));
    EXPECT_FALSE(fs::exists(root / "versions" / "12"));
    // The link is still a link with its relative target, so it works from wherever the version
    // folder lies.
    EXPECT_EQ(fs::read_symlink(root / "versions/31/Kelvane.app/Contents/Frameworks/libTelemox.so"),
              fs::path("libTelemox.so.1"));
    struct stat info {};
    ASSERT_EQ(::stat((root / "versions/31/Kelvane.app/Contents/MacOS/helper").c_str(), &info), 0);
    // The mask includes the special bits; with 0777 a set-user-ID bit that survived would go
    // unnoticed.
    EXPECT_EQ(info.st_mode & 07777, 0755u);
    ASSERT_EQ(::stat((root / "versions/31/Kelvane.app/Contents/MacOS/Kelvane").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0755u);
}

TEST_F(Installations, AnInstalledBuildIsNotInstalledAgainAndWhatCurrentNamesIsNeverDeleted)
{
    const fs::path bundle = makeInstallation(root, "1.2", "27");
    const auto installation = UpdateInstallation::forBundle(bundle, testUpdateUser());
    ASSERT_TRUE(installation);
    const QByteArray build31 = makeArchive(bundleEntries("1.3", "31"));
    ASSERT_FALSE(installation->install(build31, 31));
    // The two numbers part after an install: the process is still the old build while the link
    // names the new one. Whether a build is newer has to be judged against the installed one, or
    // 31 could be installed twice.
    EXPECT_EQ(installation->runningBuild(), 27);
    EXPECT_EQ(installation->installedBuild(), 31);
    // The archive has no such file, so its presence later proves that the folder was neither
    // deleted nor extracted anew.
    const fs::path mark = root / "versions" / "31" / "Kelvane.app" / "Contents" / "mark";
    std::ofstream(mark) << "installed";

    // 27 still runs and meets 31 again: refused, the folder of "current" untouched.
    const std::optional<QString> again = installation->install(build31, 31);
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->contains(QStringLiteral("not newer"))) << again->toStdString();
    EXPECT_TRUE(fs::exists(mark));
    EXPECT_EQ(fs::read_symlink(root / "current"), fs::path("versions/31"));

    // A newer one: a leftover folder of its build moves aside, "current"
    // switches, and what "current" named before and what runs both stay.
    fs::create_directories(root / "versions" / "33" / "stale");
    fs::create_directories(root / "versions" / "12");
    fs::create_directories(root / "versions" / ".incoming-left");
    ASSERT_FALSE(installation->install(makeArchive(bundleEntries("1.4", "33")), 33));
    EXPECT_EQ(fs::read_symlink(root / "current"), fs::path("versions/33"));
    EXPECT_TRUE(fs::exists(root / "versions" / "33" / "Kelvane.app"));
    EXPECT_TRUE(fs::exists(mark));
    std::set<fs::path> left;
    for (const auto& entry : fs::directory_iterator(root / "versions")) {
        left.insert(entry.path().filename());
    }
    // 33 is the new one, 31 is what the link named before and 27 is what still runs. Build 12 and
    // the abandoned staging folder are gone, and so is whatever the old folder of 33 was moved to.
    EXPECT_EQ(left, (std::set<fs::path>{"27", "31", "33"}));
}

TEST(UpdateArchives, AnArchiveThatBreaksARuleAnywhereWritesNothing)
{
    // Each archive is well-formed up to its last entry, which breaks a rule
    // or passes a limit: nothing at all is written, from memory or a file.
    std::vector<ArchiveEntry> many;
    // The bound is inclusive, so this makes 1,001 entries, one more than the limit of 1,000 in the
    // first row.
    for (int index = 0; index <= 1000; ++index) {
        many.push_back({"Kelvane.app/f" + std::to_string(index), Type::file, ""});
    }
    // The bad entry comes last, so an extractor that checked entries as it wrote them would
    // already have written the whole bundle by the time it met the fault.
    const auto endingWith = [](ArchiveEntry last) {
        std::vector<ArchiveEntry> entries = bundleEntries("1.3", "31");
        entries.push_back(std::move(last));
        return entries;
    };
    // The file in the second row is exactly as large as the limit of 4,096 bytes, but the bundle's
    // own files come before it, so the sum passes the limit only at the end. As one repeated
    // letter it packs to very little, so the expanded size is what must be counted.
    const struct {
        const char* name;
        std::vector<ArchiveEntry> entries;
        UpdateArchiveLimits limits;
        const char* refusal;
    } cases[] = {
        {"one entry past the limit", many, {.maxEntries = 1000}, "too many entries"},
        {"expands past the limit at the end",
         endingWith({"Kelvane.app/big", Type::file, std::string(4096, 'z')}),
         {.maxExpandedBytes = 4096},
         "expands beyond its limit"},
        {"a path out at the end", endingWith({"../x", Type::file, "x"}), {}, "outside its folder"},
        {"a link out at the end", endingWith({"Kelvane.app/out", Type::symlink, "../../.."}), {}, "link out"},
        {"a pipe at the end", endingWith({"Kelvane.app/pipe", Type::fifo, ""}), {}, "special file"},
    };
    TemporaryDirectory folder;
    // Numbers the destinations. It grows by two per case, so each extraction gets an empty folder
    // of its own, and the archive files get distinct names as well.
    int run = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray archive = makeArchive(c.entries);
        const fs::path file = folder.path() / ("archive-" + std::to_string(run));
        std::ofstream(file, std::ios::binary).write(archive.constData(), archive.size());
        const base::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
        // The same archive is extracted from memory and from an open descriptor, and both must
        // give the same refusal.
        const std::function<std::optional<QString>(const fs::path&)> extractions[] = {
            [&](const fs::path& to) { return extractUpdateArchive(archive, to, c.limits); },
            [&](const fs::path& to) { return extractUpdateArchive(fd.get(), to, c.limits); },
        };
        for (const auto& extraction : extractions) {
            const fs::path destination = folder.path() / std::to_string(run++);
            fs::create_directories(destination);
            const std::optional<QString> refusal = extraction(destination);
            ASSERT_TRUE(refusal);
            EXPECT_TRUE(refusal->contains(QLatin1String(c.refusal))) << refusal->toStdString();
            EXPECT_TRUE(fs::is_empty(destination));
        }
    }
    // Within every limit, both extract the whole archive.
    const QByteArray archive = makeArchive(bundleEntries("1.3", "31"));
    fs::create_directories(folder.path() / "whole");
    // The bundle has exactly eight entries, so this also shows that reaching the limit is allowed
    // and only passing it is refused.
    EXPECT_FALSE(extractUpdateArchive(archive, folder.path() / "whole", {.maxEntries = 8}));
    EXPECT_TRUE(fs::exists(folder.path() / "whole" / "Kelvane.app" / "Contents" / "Info.plist"));
    std::stop_source stop;
    stop.request_stop();
    fs::create_directories(folder.path() / "stopped");
    // The archive is the good one that was extracted just above, so the stop request alone causes
    // the refusal.
    EXPECT_TRUE(extractUpdateArchive(archive, folder.path() / "stopped", {}, stop.get_token()));
}

// ---------------------------------------------------------- whole updates

class Updates : public ::testing::Test {
protected:
    // The network client and the event loop in settle need a Qt application object, so it is made
    // before the first fixture.
    static void SetUpTestSuite() { ensureCoreApplication(); }

    Updates()
    {
        bundle = makeInstallation(root, "1.2", "27");
        // The handler reads feed and archiveResponse when a request arrives, not now. A test can
        // therefore publish something else between two checks and the same server serves it.
        server.setHandler([this](const LocalHttpsServer::Request& request) -> LocalHttpsServer::Response {
            if (request.target == "/feed.json") {
                return {.body = feed};
            }
            if (request.target == "/Kelvane-31.tar.gz") {
                return archiveResponse;
            }
            return {.status = 404};
        });
    }

    // Serves a feed with one item for the archive, signed by `signer`.
    void publish(const QByteArray& archive, const SigningKey& signer, std::int64_t build = 31,
                 std::optional<std::int64_t> length = std::nullopt)
    {
        // Replacing the whole response also resets the behaviour that an earlier case may have
        // set, so a flood or a cut-off has to be arranged after this call.
        archiveResponse = {.body = archive};
        // The signature covers the archive as it really is, while build and length can be set
        // apart from it. That lets a test announce a wrong size, or a build other than the one
        // inside the bundle, under a signature that still holds.
        const QJsonObject item{
            {"version", "1.3"},
            {"build", static_cast<double>(build)},
            {"url", server.url(QStringLiteral("/Kelvane-31.tar.gz")).toString()},
            {"length", static_cast<double>(length.value_or(archive.size()))},
            {"edSignature", QString::fromLatin1(signer.sign(archive).toBase64())},
            {"notes", "Faster."},
        };
        feed = QJsonDocument(QJsonObject{{"items", QJsonArray{item}}}).toJson();
    }

    // A controller of the installation, with its settings in the test's
    // folder unless given a file.
    std::unique_ptr<UpdateController> makeController(const fs::path& settingsFile = {})
    {
        auto installation = UpdateInstallation::forBundle(bundle, testUpdateUser());
        EXPECT_TRUE(installation);
        // The services point at members of the fixture. The controllers are locals of the tests,
        // so they are gone before the things they point at.
        UpdateController::Services services{
            .scheduler = &scheduler,
            .clock = &scheduler.clock(),
            .web = &client,
            .userDriver = &driver,
            .settingsFile = settingsFile.empty() ? folder.path() / "updates.ini" : settingsFile,
            .installedLabel = QStringLiteral("1.2 (27)"),
        };
        // The controller trusts the fixture's key, so an archive published with any other signer
        // fails its signature check.
        return std::make_unique<UpdateController>(server.url(QStringLiteral("/feed.json")), key.publicKey,
                                                  std::move(*installation), services);
    }

    // Waits until the controller is idle again (or 20 s have passed).
    void settle(const UpdateController& controller)
    {
        QEventLoop loop;
        QTimer guard;
        guard.setSingleShot(true);
        guard.start(20'000);
        // Work the controller has already posted runs here first, so that the network requests it
        // makes exist before the loop waits for them.
        scheduler.runPending();
        // Two queues have to be driven in turn: Qt's events, which carry the network traffic, and
        // the manual scheduler, which runs tasks only when told to. If the time runs out this just
        // returns, and the caller's expectations show what is missing.
        while (controller.isBusy() && guard.isActive()) {
            loop.processEvents(QEventLoop::WaitForMoreEvents, 20);
            scheduler.runPending();  // what the verification's thread posts
        }
    }

    // A fresh controller's user-initiated check, to its end; what the user saw.
    void checkByUser()
    {
        // Cleared first, so that the events a test reads afterwards belong to this check alone.
        driver.events.clear();
        auto controller = makeController();
        controller->checkForUpdates();
        settle(*controller);
    }

    // Gives the target as written in the link, a path relative to the installation such as
    // versions/27, and does not resolve it.
    fs::path current() const { return fs::read_symlink(root / "current"); }

    // Declared first and so destroyed last, after the server and client; the paths below are built
    // from it.
    TemporaryDirectory folder;
    fs::path root = folder.path() / "Kelvane";
    fs::path bundle;
    SigningKey key;
    ManualScheduler scheduler;
    LocalHttpsServer server;
    NetworkWebClient client{LocalHttpsServer::tlsConfiguration()};
    RecordingUserDriver driver;
    QByteArray feed;
    LocalHttpsServer::Response archiveResponse;
};

// Follows one installation through three checks: the update itself, a repeated check by the
// process that still runs the old build, and a check by a controller made from the new bundle.
TEST_F(Updates, ASignedUpdateInstallsAndSwitches)
{
    publish(makeArchive(bundleEntries("1.3", "31")), key);
    auto controller = makeController();
    EXPECT_FALSE(controller->lastUpdateCheckDate());
    controller->checkForUpdates();
    settle(*controller);

    EXPECT_EQ(driver.events, QStringList({"offer: 1.3 over 1.2 (27)", "installed: 1.3"}));
    EXPECT_EQ(current(), fs::path("versions/31"));
    EXPECT_TRUE(fs::exists(root / "versions" / "27" / "Kelvane.app"));
    // The scheduler's clock has not been moved in this test, so the recorded date is the moment it
    // starts at, midnight UTC on 1 January 2026.
    EXPECT_EQ(controller->lastUpdateCheckDate(), QDateTime::fromSecsSinceEpoch(1767225600, QTimeZone::utc()));
    // One request for the feed and one for the archive.
    ASSERT_EQ(server.requests.size(), 2u);
    for (const auto& request : server.requests) {
        EXPECT_EQ(request.headers.value("user-agent"), QByteArray("Kelvane/27")) << request.target.toStdString();
    }

    // 27 still runs: asked again, the same controller says 31 is installed
    // and fetches nothing more.
    driver.events.clear();
    controller->checkForUpdates();
    settle(*controller);
    EXPECT_EQ(driver.events, QStringList({"installed: 1.3"}));
    // The count rises by one, for the feed. The archive is not fetched a second time.
    EXPECT_EQ(server.requests.size(), 3u);
    EXPECT_EQ(current(), fs::path("versions/31"));

    // The installation now runs 31 from the new link; nothing newer is out.
    bundle = root / "versions" / "31" / "Kelvane.app";
    driver.events.clear();
    // forBundle reads the build from the bundle's path and property list, so this controller
    // counts as 31. The label in the event still says 27 because makeController passes a fixed
    // text.
    auto next = makeController();
    next->checkForUpdates();
    settle(*next);
    EXPECT_EQ(driver.events, QStringList({"up to date: 1.2 (27)"}));
}

// In each case the feed looks good enough to be offered, and the fault shows only during the
// download or after it. The user therefore sees two events, the offer and then a failure that
// names the cause.
TEST_F(Updates, ForgedTruncatedOrMismatchedUpdatesAreRefusedAndNothingSwitches)
{
    const QByteArray good = makeArchive(bundleEntries("1.3", "31"));
    const SigningKey forger;
    // The announced length is checked from both sides: with one byte less the download is broken
    // off as too long, and with one byte more it ends early and the sizes differ. The row that is
    // older inside has build 31 in its feed and 20 in its property list.
    const struct {
        const char* name;
        std::function<void()> arrange;
        const char* failure;
    } cases[] = {
        {"bad signature", [&] { publish(good, forger); }, "not signed by the maker"},
        {"longer than announced", [&] { publish(good, key, 31, good.size() - 1); }, "could not be downloaded"},
        {"shorter than announced", [&] { publish(good, key, 31, good.size() + 1); }, "size is not the announced one"},
        {"endless download",
         [&] {
             publish(good, key);
             archiveResponse.behaviour = LocalHttpsServer::Response::Behaviour::flood;
         },
         "could not be downloaded"},
        {"interrupted download",
         [&] {
             publish(good, key);
             archiveResponse.behaviour = LocalHttpsServer::Response::Behaviour::cutOff;
         },
         "could not be downloaded"},
        {"signed but older inside", [&] { publish(makeArchive(bundleEntries("1.1", "20")), key); },
         "not the one its feed"},
        {"signed with a path out",
         [&] {
             auto entries = bundleEntries("1.3", "31");
             entries.push_back({"../x", Type::file, "x"});
             publish(makeArchive(entries), key);
         },
         "outside its folder"},
        {"signed with a link out",
         [&] {
             auto entries = bundleEntries("1.3", "31");
             entries.push_back({"Kelvane.app/out", Type::symlink, "../../.."});
             publish(makeArchive(entries), key);
         },
         "link out of its folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        checkByUser();
        ASSERT_EQ(driver.events.size(), 2) << driver.events.join(" | ").toStdString();
        EXPECT_TRUE(driver.events[1].startsWith("failure: ") && driver.events[1].contains(c.failure))
            << driver.events[1].toStdString();
        EXPECT_EQ(current(), fs::path("versions/27"));
        EXPECT_FALSE(fs::exists(root / "x"));
        // Nothing of the download or the extraction is left behind.
        std::vector<fs::path> left;
        // Hidden names are listed too, so a partial download or a half-extracted folder would fail
        // the comparison.
        for (const auto& entry : fs::directory_iterator(root / "versions")) {
            left.push_back(entry.path().filename());
        }
        EXPECT_EQ(left, std::vector<fs::path>{"27"});
    }
}

// Here the feed itself decides the outcome, so there is one event and no offer. The archive holds
// build 31 in the first two rows, which shows that the announced build is what is compared.
TEST_F(Updates, FeedsThatAreNotReadableOrOfferNothingNewer)
{
    const QByteArray good = makeArchive(bundleEntries("1.3", "31"));
    const struct {
        const char* name;
        std::function<void()> arrange;
        const char* event;
    } cases[] = {
        {"equal build", [&] { publish(good, key, 27); }, "up to date: 1.2 (27)"},
        {"older build", [&] { publish(good, key, 20); }, "up to date: 1.2 (27)"},
        {"http archive address",
         [&] {
             publish(good, key);
             // The archive's address is the only one in the feed, so this changes just that; the
             // feed itself is still fetched over HTTPS.
             feed.replace("https://", "http://");
         },
         "failure: Kelvane could not check for updates. Try again later."},
        {"malformed feed", [&] { feed = "{\"items\":[{}]}"; },
         "failure: Kelvane could not check for updates. Try again later."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        checkByUser();
        // Comparing the whole list also rules out an offer made before the failure.
        EXPECT_EQ(driver.events, QStringList({c.event}));
        EXPECT_EQ(current(), fs::path("versions/27"));
    }
}

TEST_F(Updates, AutomaticChecksFollowTheirSettingsAndDownloadWithoutAsking)
{
    publish(makeArchive(bundleEntries("1.3", "31")), key);
    {
        auto controller = makeController();
        EXPECT_TRUE(controller->automaticallyChecksForUpdates());
        EXPECT_FALSE(controller->automaticallyDownloadsUpdates());
        controller->setAutomaticallyChecksForUpdates(false);
        controller->startUpdater();
        // Two days pass with checks switched off, and the server must not have seen a single
        // request.
        scheduler.advance(std::chrono::hours(48));
        EXPECT_TRUE(server.requests.empty());
        // Written by the first controller just before it ends; the second one below reads it from
        // the same settings file.
        controller->setAutomaticallyDownloadsUpdates(true);
    }
    // The settings outlive the controller.
    auto controller = makeController();
    EXPECT_FALSE(controller->automaticallyChecksForUpdates());
    EXPECT_TRUE(controller->automaticallyDownloadsUpdates());
    // Checks are still off in the saved settings, so starting makes no request. The check comes
    // from switching them on afterwards.
    controller->startUpdater();
    controller->setAutomaticallyChecksForUpdates(true);  // no check yet: check at once
    settle(*controller);
    EXPECT_TRUE(driver.events.isEmpty());  // installed quietly
    EXPECT_EQ(current(), fs::path("versions/31"));
}

// An automatic check that finds nothing says nothing. If the user asks while one is under way,
// that check must turn into one that reports, without a second one and a second answer.
TEST_F(Updates, AUserWhoAsksDuringAnAutomaticCheckSeesItsOutcome)
{
    publish(makeArchive(bundleEntries("1.3", "31")), key, 27);  // nothing newer
    auto quiet = makeController();
    quiet->startUpdater();
    settle(*quiet);
    EXPECT_TRUE(driver.events.isEmpty());

    scheduler.advance(std::chrono::hours(24));  // the next automatic check starts
    // Without a check in flight the next call would simply start its own, and the test would miss
    // the case it is about.
    ASSERT_TRUE(quiet->isBusy());
    quiet->checkForUpdates();
    settle(*quiet);
    EXPECT_EQ(driver.events, QStringList({"up to date: 1.2 (27)"}));
}

// With automatic downloads on there is no offer, so the only event is the failure. Silence is for
// updates that go well.
TEST_F(Updates, AnAutomaticDownloadThatIsForgedIsStillReported)
{
    const SigningKey forger;
    publish(makeArchive(bundleEntries("1.3", "31")), forger);
    auto controller = makeController();
    controller->setAutomaticallyDownloadsUpdates(true);
    controller->startUpdater();
    // Waits through feed, download and signature check, which all happen without a question to the
    // user.
    settle(*controller);
    ASSERT_EQ(driver.events.size(), 1);
    EXPECT_TRUE(driver.events[0].contains("not signed by the maker")) << driver.events[0].toStdString();
    EXPECT_EQ(current(), fs::path("versions/27"));
}

TEST_F(Updates, WhatAnUpdateKilledMidwayLeftGoesAtTheNextStartOrCheckButNeverWhileAnUpdateRuns)
{
    const auto installation = UpdateInstallation::forBundle(bundle, testUpdateUser());
    ASSERT_TRUE(installation);
    const fs::path versions = root / "versions";
    // An update killed (SIGKILL) after its switch, before it tidied: its
    // download, a folder moved aside, one being extracted and a new link.
    const auto leaveAKilledUpdate = [&] {
        // The child tells through this pipe that everything is in place, so the parent does not
        // kill it halfway through its work.
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t updater = ::fork();
        if (updater == 0) {
            // Made after the fork, so the hold that comes with the download belongs to the child.
            // When the child is killed its destructors do not run, so the file stays, but the
            // kernel lets go of the hold.
            const std::unique_ptr<StagedDownload> download = installation->makeDownloadFile();
            const std::string bytes(1 << 20, 'u');
            // The chain stops at the first step that fails and the child then reports n, which the
            // parent turns into a test failure. The child itself uses no test assertions, since it
            // is a copy of the whole test process.
            const bool made = download &&
                              ::write(download->fd(), bytes.data(), bytes.size()) == ssize_t(bytes.size()) &&
                              ::mkdir((versions / ".outgoing-a1b2c3").c_str(), 0755) == 0 &&
                              ::mkdir((versions / ".incoming-d4e5f6").c_str(), 0755) == 0 &&
                              ::mkdir((versions / ".incoming-d4e5f6" / "Kelvane.app").c_str(), 0755) == 0 &&
                              ::symlink("versions/31", (root / ".current-31").c_str()) == 0;
            const char told = made ? 'y' : 'n';
            [[maybe_unused]] const auto written = ::write(ready[1], &told, 1);
            ::pause();
            ::_exit(0);
        }
        char told = 'n';
        ASSERT_EQ(::read(ready[0], &told, 1), 1);
        ::kill(updater, SIGKILL);  // this test's own child
        ::waitpid(updater, nullptr, 0);
        ::close(ready[0]);
        ::close(ready[1]);
        // Asserted only after the child has been killed and waited for, so a failure leaves no
        // process behind.
        ASSERT_EQ(told, 'y');
    };
    const auto entries = [](const fs::path& folder) {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder)) {
            names.insert(entry.path().filename().string());
        }
        return names;
    };
    leaveAKilledUpdate();
    // The version 27, the download, the folder moved aside and the one being extracted. The new
    // link lies in the root and is not counted here.
    ASSERT_EQ(entries(versions).size(), 4u);

    // While an update runs (here, this process's own download), nothing goes.
    {
        const std::unique_ptr<StagedDownload> live = installation->makeDownloadFile();
        ASSERT_TRUE(live);
        auto controller = makeController();
        // With checks off, startUpdater makes no request, so what changes on disk comes from its
        // tidying.
        controller->setAutomaticallyChecksForUpdates(false);
        controller->startUpdater();
        // The four from before and the live download. The leftovers stay as well, since nothing
        // tells them apart from the work of the update that is running.
        EXPECT_EQ(entries(versions).size(), 5u);
        EXPECT_TRUE(fs::is_symlink(root / ".current-31"));
    }
    // The next start tidies it all, and no version.
    {
        auto controller = makeController();
        controller->setAutomaticallyChecksForUpdates(false);
        controller->startUpdater();
        EXPECT_EQ(entries(versions), std::set<std::string>{"27"});
        // The lock file stays on purpose: it is what the next update or tidying takes hold of.
        EXPECT_EQ(entries(root), (std::set<std::string>{"current", "versions", UpdateInstallation::lockName}));
        EXPECT_EQ(current(), fs::path("versions/27"));
    }
    // So does a check, in a run that started before the kill.
    auto controller = makeController();
    controller->setAutomaticallyChecksForUpdates(false);
    // This start finds nothing to remove. The leftovers come after it, so only the check below can
    // clear them.
    controller->startUpdater();
    leaveAKilledUpdate();
    publish(makeArchive(bundleEntries("1.3", "31")), key, 27);  // nothing newer
    controller->checkForUpdates();
    settle(*controller);
    EXPECT_EQ(driver.events, QStringList({"up to date: 1.2 (27)"}));
    EXPECT_EQ(entries(versions), std::set<std::string>{"27"});
    EXPECT_EQ(entries(root), (std::set<std::string>{"current", "versions", UpdateInstallation::lockName}));
}

// Another local user (uid 65534) who holds, shared ("-s") or alone ("-x"),
// every file and folder of the installation that it can open, with flock
// from util-linux on descriptors of one shell that then sleeps with them
// all, until this goes (and the process with it).
class OtherUserHolds {
public:
    // Returns once the other user has tried every path, so a test can rely on the holds being in
    // place. The paths are listed once, at the start; files made later are not held.
    OtherUserHolds(const fs::path& root, const std::string& mode, const fs::path& report)
    {
        // The first argument is the lock mode and the rest are paths. Each one is opened on a
        // descriptor of its own and locked without waiting, and one line says what came of it. A
        // descriptor is closed again only if its lock is busy, since a lock lasts as long as its
        // descriptor is open.
        static constexpr const char* script = R"(mode=$1; shift
for path in "$@"; do
    if exec {fd}<"$path"; then
        if flock -n "$mode" "$fd"; then echo "held $path"; else echo "busy $path"; exec {fd}<&-; fi
    else
        echo "closed $path"
    fi
done 2>/dev/null
echo ready
exec sleep 600)";
        // Drops to the other user with no supplementary groups, so root's access is gone before
        // the first path is opened. The word holder becomes the script's $0, which makes the mode
        // $1. The root is added by hand because the iterator below lists only what lies inside it.
        std::vector<std::string> arguments{
            "--reuid=65534", "--regid=65534", "--clear-groups", "--", "/bin/bash", "-c", script, "holder", mode,
            root.string()};
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
            arguments.push_back(entry.path().string());
        }
        holder_ = std::make_unique<ChildProcess>("/usr/bin/setpriv", arguments, report);
        // The word ready is printed after the last path, so its arrival means the report is
        // complete.
        eventually([&] { return readFile(report).ends_with("ready\n"); });
        said_ = readFile(report);
        std::istringstream lines(said_);
        for (std::string line; std::getline(lines, line);) {
            // The prefix with its space is five characters long; the rest of the line is the path.
            if (line.starts_with("held ")) {
                held_.insert(line.substr(5));
            }
        }
    }

    const std::set<fs::path>& held() const { return held_; }
    // What it said of each path: held, busy (held by someone else) or closed to it.
    const std::string& said() const { return said_; }

private:
    std::unique_ptr<ChildProcess> holder_;
    std::set<fs::path> held_;
    std::string said_;
};

// The updater's hold lies on a lock file that only its owner may open. Another user can lock the
// folders and files open to everyone, but that must neither pass for a running update, which would
// keep leftovers for ever, nor hide a real one.
TEST_F(Updates, AnotherUserWhoHoldsWhatItCanOpenNeitherKeepsLeftoversNorGetsALiveDownloadRemoved)
{
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root, to run flock as another user (uid 65534) through setpriv";
    }
    // The tools are looked for up front, so their absence skips the test instead of failing it
    // with an empty report.
    for (const char* tool : {"/usr/bin/setpriv", "/usr/bin/flock", "/bin/bash"}) {
        if (::access(tool, X_OK) != 0) {
            GTEST_SKIP() << "needs " << tool << " to hold the installation as another user";
        }
    }
    // The installation lies where other users may reach it, as in a home folder.
    fs::permissions(folder.path(), fs::perms(0755));
    const auto installation = UpdateInstallation::forBundle(bundle, testUpdateUser());
    ASSERT_TRUE(installation);
    const fs::path versions = root / "versions";
    // What an update killed midway leaves: its download, a folder being
    // extracted, one moved aside and a new link.
    const auto leaveLeftovers = [&] {
        std::ofstream(versions / ".download-k1l2m3", std::ios::binary) << std::string(1 << 20, 'u');
        fs::create_directories(versions / ".incoming-d4e5f6" / "Kelvane.app");
        fs::create_directories(versions / ".outgoing-a1b2c3");
        std::error_code left;  // still there when an earlier tidying failed
        fs::create_symlink("versions/31", root / ".current-31", left);
    };
    // The link is tested with is_symlink because its target, versions/31, does not exist here.
    // exists follows links and would report false even with the link still in place.
    const auto tidied = [&] {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(versions)) {
            names.insert(entry.path().filename().string());
        }
        return names == std::set<std::string>{"27"} && !fs::is_symlink(root / ".current-31");
    };
    // A new run's start, and a check in it after an update left leftovers
    // again: whether each tidied them.
    const auto startAndCheck = [&] {
        driver.events.clear();
        auto controller = makeController();
        // Keeps the start from checking on its own, so the first answer speaks for the start and
        // the second for the check the user asks for.
        controller->setAutomaticallyChecksForUpdates(false);
        controller->startUpdater();
        const bool atStart = tidied();
        leaveLeftovers();
        controller->checkForUpdates();
        settle(*controller);
        EXPECT_EQ(driver.events, QStringList({"up to date: 1.2 (27)"}));
        return std::pair(atStart, tidied());
    };
    const std::pair both(true, true);
    publish(makeArchive(bundleEntries("1.3", "31")), key, 27);  // nothing newer

    for (const std::string mode : {"-s", "-x"}) {
        SCOPED_TRACE("they hold with flock " + mode);
        leaveLeftovers();
        // Declared outside the block below, so that the download outlives the other user's holds
        // and can be looked at after they are gone.
        std::unique_ptr<StagedDownload> live;
        {
            const OtherUserHolds holds(root, mode, folder.path() / "holds");
            // If the other user could not lock these two folders, the rest would pass without
            // having tested anything, so this stops the test and prints the report.
            ASSERT_TRUE(holds.held().count(root) && holds.held().count(versions))
                << "they hold what every user may open; they said:\n"
                << holds.said();
            EXPECT_EQ(startAndCheck(), both) << "while they hold";

            // A download begins while they hold. While it lives the updater
            // leaves what is there (an update runs), and never the download.
            live = installation->makeDownloadFile();
            ASSERT_TRUE(live);
            // The returned pair is left unread: with a live download the leftovers are meant to
            // stay, and only the download matters here.
            startAndCheck();
            EXPECT_TRUE(fs::exists(live->path())) << "while they hold";
        }
        startAndCheck();
        EXPECT_TRUE(fs::exists(live->path())) << "after they let go";
        // Ends the download and with it the updater's own hold, so the next start may tidy again.
        live.reset();
        EXPECT_EQ(startAndCheck(), both) << "after the download ended";
    }
    // And an update still installs while they hold everything alone.
    publish(makeArchive(bundleEntries("1.3", "31")), key);
    // The paths are listed anew here, for a single hold in exclusive mode that lasts until the end
    // of the test.
    const OtherUserHolds holds(root, "-x", folder.path() / "holds");
    ASSERT_TRUE(holds.held().count(versions)) << holds.said();
    checkByUser();
    EXPECT_EQ(driver.events, QStringList({"offer: 1.3 over 1.2 (27)", "installed: 1.3"}));
    EXPECT_EQ(current(), fs::path("versions/31"));
}

TEST_F(Updates, AnUpdateThatCannotHaveItsHoldStopsAndSaysWhy)
{
    const auto installation = UpdateInstallation::forBundle(bundle, testUpdateUser());
    ASSERT_TRUE(installation);
    const QByteArray archive = makeArchive(bundleEntries("1.3", "31"));
    publish(archive, key);
    const char* busy = "The update was stopped: another Kelvane is tidying this installation. Try again in a moment.";
    {
        // Another run of the user's own tidies the installation, for longer than an update waits.
        ASSERT_TRUE(installation->makeDownloadFile()) << "the lock file is made";
        // A lock taken with flock belongs to the open file, so this second descriptor conflicts
        // with the updater's own even though both are in one process. It therefore behaves like
        // another run.
        const base::UniqueFd tidying(::open((root / UpdateInstallation::lockName).c_str(), O_RDONLY | O_CLOEXEC));
        // Exclusive, as tidying takes it. Updates give up after a wait, and makeDownloadFile,
        // install and a whole check must all give the same reason.
        ASSERT_EQ(::flock(tidying.get(), LOCK_EX | LOCK_NB), 0);
        QString why;
        EXPECT_FALSE(installation->makeDownloadFile(&why));
        EXPECT_EQ(why, busy);
        EXPECT_EQ(installation->install(archive, 31), busy);
        checkByUser();
        // The offer still comes first, because the hold is needed only when the download begins.
        EXPECT_EQ(driver.events, QStringList({"offer: 1.3 over 1.2 (27)", QStringLiteral("failure: ") + busy}));
        EXPECT_EQ(current(), fs::path("versions/27"));
        EXPECT_EQ(fs::directory_iterator(root / "versions")->path().filename(), "27");
        EXPECT_EQ(std::distance(fs::directory_iterator(root / "versions"), {}), 1) << "no download, no extraction";
    }
    // The descriptor closed with the block above and released the lock, so the same update now
    // goes through with nothing else changed.
    checkByUser();
    EXPECT_EQ(driver.events, QStringList({"offer: 1.3 over 1.2 (27)", "installed: 1.3"}));
}

// Each row puts something unfit where the lock file belongs. The updater must refuse to use it,
// must not write through a link, and must not tidy either, since without the lock it cannot know
// whether an update is running.
TEST_F(Updates, ALockFileThatIsNotAPrivateFileOfTheUsersStopsUpdatesAndTidying)
{
    const auto installation = UpdateInstallation::forBundle(bundle, testUpdateUser());
    ASSERT_TRUE(installation);
    publish(makeArchive(bundleEntries("1.3", "31")), key);
    const fs::path lock = root / UpdateInstallation::lockName;
    const fs::path elsewhere = folder.path() / "elsewhere";
    const fs::path leftover = root / "versions" / ".incoming-d4e5f6";
    // The known text shows later whether something wrote to the file. The mode is set separately
    // because the umask would cut bits from the one used at creation, and only root can give the
    // file to someone else.
    const auto makeFile = [](const fs::path& path, mode_t mode, uid_t owner) {
        std::ofstream(path) << "theirs";
        ::chmod(path.c_str(), mode);
        if (::geteuid() == 0) {
            EXPECT_EQ(::chown(path.c_str(), owner, owner), 0);
        }
    };
    const struct {
        const char* name;
        std::function<void()> arrange;
    } cases[] = {
        {"a link to a file others may open",
         [&] {
             makeFile(elsewhere, 0666, 65534);
             fs::create_symlink(elsewhere, lock);
         }},
        {"a link to nowhere", [&] { fs::create_symlink(elsewhere, lock); }},
        {"a folder", [&] { fs::create_directory(lock); }},
        {"a pipe", [&] { ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0); }},
        {"a file others may read", [&] { makeFile(lock, 0644, ::geteuid()); }},
        {"a file of another user", [&] { makeFile(lock, 0600, ::geteuid() == 0 ? 65534 : ::geteuid() + 1); }},
    };
    const QString refusal = QStringLiteral("The update was stopped: the installation's lock file ") +
                            QString::fromStdString(lock.string()) +
                            QStringLiteral(" is not a private file of yours. Remove it and try again.");
    const bool someoneElsesFileMade = ::geteuid() == 0;  // only root makes a file of someone else's
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Without root the file would belong to the user who runs the test, so the row would be an
        // ordinary private file and would not be refused.
        if (std::string_view(c.name) == "a file of another user" && !someoneElsesFileMade) {
            continue;
        }
        c.arrange();
        // Made again for each row as something that tidying would remove if it went ahead.
        fs::create_directories(leftover);
        QString why;
        EXPECT_FALSE(installation->makeDownloadFile(&why));
        EXPECT_EQ(why, refusal);
        installation->removeLeftovers();
        EXPECT_TRUE(fs::exists(leftover)) << "no tidying without the lock";
        checkByUser();
        EXPECT_EQ(driver.events, QStringList({"offer: 1.3 over 1.2 (27)", "failure: " + refusal}));
        EXPECT_EQ(current(), fs::path("versions/27"));
        // In the row with a link to nowhere the target must not come into being: a lock file
        // created through the link would exist and be empty, which fails both halves of this
        // condition.
        EXPECT_TRUE(!fs::exists(elsewhere) || readFile(elsewhere) == "theirs") << "nothing made or changed through it";
        std::error_code ignored;
        // Removes the link itself and not its target, and a folder only if it is empty, as it is
        // here. The form with an error code also accepts rows in which one of the two paths does
        // not exist.
        fs::remove(lock, ignored);
        fs::remove(elsewhere, ignored);
    }
    // Without one, as in an installation laid out before the lock existed, a
    // private lock file is made and all goes as usual.
    installation->removeLeftovers();
    EXPECT_FALSE(fs::exists(leftover));
    struct stat info {};
    // lstat does not follow links, so a link to a proper file would not pass for one.
    ASSERT_EQ(::lstat(lock.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_EQ(info.st_uid, ::geteuid());
    checkByUser();
    EXPECT_EQ(driver.events, QStringList({"offer: 1.3 over 1.2 (27)", "installed: 1.3"}));
    // Reported at the very end, so that the other rows and the recovery above have counted before
    // the test is marked as skipped.
    if (!someoneElsesFileMade) {
        GTEST_SKIP() << "a lock file of another user's was not tried: only root can make one";
    }
}

TEST_F(Updates, TheSettingsOnAFullDiskKeepTheirEarlierFileWhole)
{
    FullFileSystem disk;
    if (!disk.available()) {
        GTEST_SKIP() << disk.problem();
    }
    const fs::path settingsFile = disk.path() / "updates.ini";
    // The controller is a temporary and ends with this statement, so its settings are on disk when
    // the file is read next.
    makeController(settingsFile)->setAutomaticallyChecksForUpdates(false);
    const std::string earlier = readFile(disk.path() / "updates.ini");
    ASSERT_FALSE(earlier.empty());
    // A page left: room for the lock file QSettings takes, none for the settings.
    ASSERT_TRUE(disk.fill(4096));
    {
        auto controller = makeController(settingsFile);
        EXPECT_FALSE(controller->automaticallyChecksForUpdates());
        controller->setAutomaticallyDownloadsUpdates(true);
        // The value could not be saved, but it holds for as long as this controller lives.
        EXPECT_TRUE(controller->automaticallyDownloadsUpdates()) << "set for the run";
    }
    EXPECT_TRUE(readFile(disk.path() / "updates.ini") == earlier);
    // A replacement file that could not be completed and the lock file must both be gone, leaving
    // just the settings.
    EXPECT_EQ(disk.names(), std::set<std::string>{"updates.ini"});
}

}  // namespace

// ------------------------------------------------------------ settings window

#include "updates/LocalizedDate.h"
#include "updates/SettingsPresenter.h"
#include "updates/SettingsRouter.h"
#include "QStringPrinter.h"

namespace {

struct SettingsRig {
    // The factory runs while updater is being constructed and stores its raw pointer in
    // controller. It captures this, so the rig must stay where it was made.
    SettingsRig(bool withController = true)
        : updater({"https://example.com/feed.json", QByteArray(32, '\x01').toBase64().toStdString()},
                  [this, withController](const QUrl&, const Ed25519PublicKey&) -> std::unique_ptr<UpdaterController> {
                      if (!withController) {
                          return nullptr;
                      }
                      auto made = std::make_unique<RecordingController>();
                      controller = made.get();
                      return made;
                  })
    {}

    // Must stay declared before updater. Members are initialized in this order, and below updater
    // this null would overwrite the pointer that the factory had just stored.
    RecordingController* controller = nullptr;
    Updater updater;
};

// Three hours after the time the recording controller gives for its check, which the phrase for
// the last check below depends on.
const QDateTime settingsNow(QDate(2026, 12, 17), QTime(12, 0), QTimeZone::utc());

// The state reads the updater's settings once and keeps its own copy. Setters compare with that
// copy and write only on a difference, and the presenter turns the state into a plain view value,
// which has to be made again after each change.
TEST(UpdateSettings, TogglesWriteThroughOnChangeOnlyAndTheSecondKeepsItsValue)
{
    SettingsRig rig;
    UpdateSettingsState state(rig.updater, true);
    EXPECT_TRUE(state.checks());
    EXPECT_TRUE(state.downloads());
    UpdateSettingsView view = presentUpdateSettings(state, QStringLiteral("1.2 (27)"), settingsNow, "en_US");
    EXPECT_TRUE(view.showsAutomaticSection);
    EXPECT_FALSE(view.showsUpdatesOff);
    EXPECT_TRUE(view.downloadsEnabled);
    EXPECT_EQ(view.footer, QStringLiteral("Updates download on their own and install when you quit Kelvane."));
    EXPECT_EQ(view.lastCheck, QStringLiteral("Never"));
    EXPECT_EQ(view.installedVersion, QStringLiteral("1.2 (27)"));

    state.setChecks(true);  // no change: nothing written
    EXPECT_EQ(rig.controller->writes, 0);
    state.setChecks(false);
    EXPECT_EQ(rig.controller->writes, 1);
    EXPECT_FALSE(rig.controller->checksOn);
    EXPECT_TRUE(rig.controller->downloadsOn);  // untouched
    view = presentUpdateSettings(state, QStringLiteral("1.2 (27)"), settingsNow, "en_US");
    EXPECT_FALSE(view.downloadsEnabled);
    EXPECT_TRUE(state.downloads());
    EXPECT_EQ(view.footer,
              QStringLiteral("When a new version is out, Kelvane shows its notes and asks whether to install it."));

    // Read once: later changes inside the updater are not picked up.
    rig.controller->downloadsOn = false;
    EXPECT_TRUE(state.downloads());
    // The controller's own value is already false by now, but the state's copy is still true, so
    // this counts as a change and is written, the second write in all.
    state.setDownloads(false);
    EXPECT_EQ(rig.controller->writes, 2);

    state.checkNow();
    // checkNow goes through the updater, which starts the controller before it checks.
    EXPECT_EQ(rig.controller->starts, 1);
    EXPECT_EQ(rig.controller->checks, 1);
    EXPECT_EQ(presentUpdateSettings(state, {}, settingsNow, "en_US").lastCheck, QStringLiteral("3 hours ago"));
}

// Having no updater is shown as a state of its own: the automatic section goes, the line that says
// updates are off appears, and the installed version stays visible.
TEST(UpdateSettings, WithoutAnUpdaterOnlyTheVersionAndTheOffLine)
{
    // The critical-updates section only where the build checks for them.
    for (const bool critical : {true, false}) {
        SettingsRig rig(false);
        UpdateSettingsState state(rig.updater, critical);
        EXPECT_FALSE(state.hasUpdater());
        EXPECT_FALSE(state.checks());
        EXPECT_FALSE(state.downloads());
        const UpdateSettingsView view = presentUpdateSettings(state, QStringLiteral("1.2 (27)"), settingsNow, "en_US");
        EXPECT_FALSE(view.showsAutomaticSection);
        EXPECT_TRUE(view.showsUpdatesOff);
        EXPECT_EQ(view.showsCriticalSection, critical);
        EXPECT_EQ(view.installedVersion, QStringLiteral("1.2 (27)"));
        // Must do nothing: there is no controller to ask, so there is still no date of a last
        // check.
        state.checkNow();
        EXPECT_FALSE(state.lastCheck());
    }
    EXPECT_EQ(SettingsTexts::updatesOff, QStringLiteral("Updates are off in this build (no signed feed)."));
}

TEST(UpdateSettings, RelativeLastCheckPhrase)
{
    constexpr qint64 hour = 3600;
    constexpr qint64 day = 86'400;
    constexpr qint64 year = 365 * day;
    // Amounts are cut down to whole units: 2 hours and 59 seconds is 2 hours, and 8 days is one
    // week, which reads as last week. A negative number lies in the future. The locale's own word
    // is used where it has one, as for yesterday, instead of a count.
    const struct {
        qint64 secondsAgo;
        const char* locale;
        const char* phrase;
    } cases[] = {
        {0, "en_US", "now"},
        {30, "en_US", "30 seconds ago"},
        {60, "en_US", "1 minute ago"},
        {2 * hour + 59, "en_US", "2 hours ago"},
        {day, "en_US", "yesterday"},
        {3 * day, "en_US", "3 days ago"},
        {8 * day, "en_US", "last week"},
        {2 * year, "en_US", "2 years ago"},
        {-hour, "en_US", "in 1 hour"},
        {day, "it_IT", "ieri"},
        {2 * hour, "de_DE", "vor 2 Stunden"},
    };
    for (const auto& c : cases) {
        // The sign is turned because the table counts backwards from now: an entry of minus one
        // hour gives a date one hour ahead.
        EXPECT_EQ(relativeDatePhrase(settingsNow.addSecs(-c.secondsAgo), settingsNow, QString::fromLatin1(c.locale)),
                  QString::fromUtf8(c.phrase))
            << c.secondsAgo << " " << c.locale;
    }
}

TEST(UpdateSettings, RouterNotifiesOnlyOnChangeAndAboutTexts)
{
    SettingsRouter router;
    QStringList seen;
    QObject::connect(&router, &SettingsRouter::tabChanged, [&](const QString& tab) { seen << tab; });
    EXPECT_EQ(router.tab(), QStringLiteral("updates"));
    // The router already stands on this tab, so no signal may follow. Of the three calls only the
    // second changes the tab, which leaves a single entry in the list.
    router.setTab(SettingsRouter::updatesTab);
    router.setTab(SettingsRouter::aboutTab);
    router.setTab(SettingsRouter::aboutTab);
    EXPECT_EQ(seen, QStringList({"about"}));

    EXPECT_EQ(aboutVersionLine(QStringLiteral("1.2 (27)")), QStringLiteral("Version 1.2 (27)"));
    // Only the host is shown to the user; scheme, path and query are left out.
    EXPECT_EQ(productSiteLabel(QUrl(QStringLiteral("https://kelvane.example/path?x=1"))),
              QStringLiteral("kelvane.example"));
    const AboutLinks links = aboutLinks();
    for (const QUrl& url : {links.productSite, links.makerSite, links.donation}) {
        // A relative address would have nothing to be resolved against when it is opened, so each
        // link has to be complete.
        EXPECT_TRUE(url.isValid() && !url.isRelative()) << url.toString().toStdString();
    }
}

}  // namespace
