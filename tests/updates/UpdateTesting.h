#pragma once

// Helpers of the updater tests: tar archives made in memory with libarchive,
// Ed25519 key pairs made at run time (no private key is ever stored), an
// installation laid out for updates, and a user driver that records what it
// is asked to show.

#include <archive.h>
#include <archive_entry.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "updates/UpdateSignature.h"
#include "updates/UpdateUserDriver.h"

struct ArchiveEntry {
    enum class Type { file, folder, symlink, hardlink, fifo };
    std::string name;
    Type type = Type::file;
    std::string contents;  // a file's bytes, a link's target
    int mode = 0644;
};

inline std::string infoPlist(const std::string& version, const std::string& build)
{
    return R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict>)"
           "<key>CFBundleShortVersionString</key><string>" +
           version + "</string><key>CFBundleVersion</key><string>" + build + "</string></dict></plist>";
}

// The entries of a small application bundle of the given build.
inline std::vector<ArchiveEntry> bundleEntries(const std::string& version, const std::string& build)
{
    using Type = ArchiveEntry::Type;
    return {
        {"Kelvane.app/", Type::folder, "", 0755},
        {"Kelvane.app/Contents/", Type::folder, "", 0755},
        {"Kelvane.app/Contents/Info.plist", Type::file, infoPlist(version, build), 0644},
        {"Kelvane.app/Contents/MacOS/", Type::folder, "", 0755},
        {"Kelvane.app/Contents/MacOS/Kelvane", Type::file, "#!/bin/sh\nexit 0\n", 0755},
        {"Kelvane.app/Contents/Frameworks/", Type::folder, "", 0755},
        {"Kelvane.app/Contents/Frameworks/libTelemox.so.1", Type::file, "library", 0644},
        {"Kelvane.app/Contents/Frameworks/libTelemox.so", Type::symlink, "libTelemox.so.1", 0777},
    };
}

// A gzip-compressed tar archive of the entries, in memory.
inline QByteArray makeArchive(const std::vector<ArchiveEntry>& entries)
{
    QByteArray out;
    archive* writer = archive_write_new();
    archive_write_set_format_pax_restricted(writer);
    archive_write_add_filter_gzip(writer);
    archive_write_open(
        writer, &out, nullptr,
        [](archive*, void* data, const void* buffer, size_t length) -> la_ssize_t {
            static_cast<QByteArray*>(data)->append(static_cast<const char*>(buffer), static_cast<qsizetype>(length));
            return static_cast<la_ssize_t>(length);
        },
        nullptr);
    for (const ArchiveEntry& item : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, item.name.c_str());
        archive_entry_set_perm(entry, static_cast<mode_t>(item.mode));
        switch (item.type) {
        case ArchiveEntry::Type::file:
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_size(entry, static_cast<la_int64_t>(item.contents.size()));
            break;
        case ArchiveEntry::Type::folder: archive_entry_set_filetype(entry, AE_IFDIR); break;
        case ArchiveEntry::Type::symlink:
            archive_entry_set_filetype(entry, AE_IFLNK);
            archive_entry_set_symlink(entry, item.contents.c_str());
            break;
        case ArchiveEntry::Type::hardlink:
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_hardlink(entry, item.contents.c_str());
            break;
        case ArchiveEntry::Type::fifo: archive_entry_set_filetype(entry, AE_IFIFO); break;
        }
        archive_write_header(writer, entry);
        if (item.type == ArchiveEntry::Type::file) {
            archive_write_data(writer, item.contents.data(), item.contents.size());
        }
        archive_entry_free(entry);
    }
    archive_write_close(writer);
    archive_write_free(writer);
    return out;
}

// A key pair made now; the secret half lives only in this object.
struct SigningKey {
    SigningKey()
    {
        if (sodium_init() < 0) {
            std::abort();
        }
        crypto_sign_keypair(publicKey.data(), secretKey);
    }
    ~SigningKey() { sodium_memzero(secretKey, sizeof secretKey); }

    QByteArray sign(const QByteArray& bytes) const
    {
        QByteArray signature(crypto_sign_BYTES, '\0');
        crypto_sign_detached(reinterpret_cast<unsigned char*>(signature.data()), nullptr,
                             reinterpret_cast<const unsigned char*>(bytes.constData()),
                             static_cast<unsigned long long>(bytes.size()), secretKey);
        return signature;
    }
    std::string publicKeyBase64() const
    {
        return QByteArray(reinterpret_cast<const char*>(publicKey.data()), 32).toBase64().toStdString();
    }

    Ed25519PublicKey publicKey{};
    unsigned char secretKey[crypto_sign_SECRETKEYBYTES]{};
};

// The user the updater runs as in these tests: the real one, or a stand-in
// when the tests run as root (the updater refuses root), which then owns the
// installation.
inline uid_t testUpdateUser()
{
    return ::geteuid() == 0 ? 4242 : ::geteuid();
}

// <root>/versions/<build>/Kelvane.app with "current" naming it, owned by
// the test update user. Returns the bundle's path.
inline std::filesystem::path makeInstallation(const std::filesystem::path& root, const std::string& version,
                                              const std::string& build)
{
    namespace fs = std::filesystem;
    fs::path bundle = root / "versions" / build / "Kelvane.app";
    fs::create_directories(bundle / "Contents" / "MacOS");
    std::ofstream(bundle / "Contents" / "Info.plist") << infoPlist(version, build);
    fs::create_symlink(fs::path("versions") / build, root / "current");
    for (const fs::path& folder : {root, root / "versions"}) {
        fs::permissions(folder, fs::perms(0755));
        if (::geteuid() == 0) {
            (void)::chown(folder.c_str(), testUpdateUser(), 0);
        }
    }
    return bundle;
}

class RecordingUserDriver final : public UpdateUserDriver {
public:
    void showUpToDate(const QString& installedLabel) override { events << "up to date: " + installedLabel; }
    void offerUpdate(const UpdateItem& item, const QString& installedLabel, std::function<void(bool)> reply) override
    {
        events << "offer: " + item.version + " over " + installedLabel;
        reply(acceptOffers);
    }
    void showInstalled(const UpdateItem& item) override { events << "installed: " + item.version; }
    void showFailure(const QString& message) override { events << "failure: " + message; }

    bool acceptOffers = true;
    QStringList events;
};
