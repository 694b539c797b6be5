/*
 * Unpacks a tar archive, from memory or a file descriptor, into a destination folder, and returns
 * either nothing or the reason it stopped. Both entry points wrap their source in an Opener and
 * hand it to extract(), which reads the archive twice: one pass applies EntryRules without
 * writing, the next applies them again while writing. forEachEntry() drives both passes and
 * differs only in the action it is given. Once all is written, the links are resolved on disk as a
 * last test. A stop request ends the work between entries or between data blocks.
 */
#include "updates/UpdateArchive.h"

#include <archive.h>
#include <archive_entry.h>

#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <variant>

namespace {

struct ReaderDeleter {
    void operator()(archive* a) const { archive_read_free(a); }
};
struct WriterDeleter {
    void operator()(archive* a) const { archive_write_free(a); }
};

// The entry's name as a relative path inside the tree, or nothing when it
// is absolute, empty or climbs out with "..".
std::optional<std::filesystem::path> relativeName(const char* name)
{
    if (!name || !*name) {
        return std::nullopt;
    }
    const std::filesystem::path path(name);
    if (path.is_absolute() || path.has_root_name()) {
        return std::nullopt;
    }
    std::filesystem::path clean;
    // Rebuilds the path without empty and "." parts: "./a//b/" becomes "a/b". Any ".." is refused,
    // even in "a/../b", which would stay inside. A name such as "./" leaves nothing and is refused
    // too.
    for (const std::filesystem::path& part : path) {
        const std::string text = part.string();
        if (text == "..") {
            return std::nullopt;
        }
        if (text.empty() || text == ".") {
            continue;
        }
        clean /= part;
    }
    if (clean.empty()) {
        return std::nullopt;
    }
    return clean;
}

// Whether a link at `name` pointing at `target` resolves inside the tree.
bool linkStaysInside(const std::filesystem::path& name, const char* target)
{
    if (!target || !*target) {
        return false;
    }
    const std::filesystem::path targetPath(target);
    if (targetPath.is_absolute()) {
        return false;
    }
    // Walks the link's folder followed by its target, counting how deep it stands below the root.
    // For a link "a/b/l" to "../../c" the depth goes 1, 2, 1, 0, 1 and passes; one more ".." takes
    // it to -1 and fails. The test is made at each step, because a later part could bring the
    // count back up. It uses only the text and looks at nothing on disk.
    int depth = 0;
    for (const std::filesystem::path& part : name.parent_path() / targetPath) {
        const std::string text = part.string();
        if (text == "..") {
            if (--depth < 0) {
                return false;
            }
        } else if (!text.empty() && text != ".") {
            ++depth;
        }
    }
    return true;
}

// Whether every link of the extracted tree resolves inside it. Each link was
// checked on its own as it came; together, links can still climb out (a link
// to "." followed by ".." through it), which only the resolved paths show.
bool linksResolveInside(const std::filesystem::path& root)
{
    std::error_code error;
    // Resolved links are canonical, so the root must be as well. If the root itself were reached
    // through a link, its plain path would match none of them.
    const std::filesystem::path base = std::filesystem::canonical(root, error);
    if (error) {
        return false;
    }
    // The iterator does not follow directory links by default, so the walk stays in the extracted
    // tree and cannot loop through a link.
    std::filesystem::recursive_directory_iterator walk(root, error);
    for (; !error && walk != std::filesystem::recursive_directory_iterator(); walk.increment(error)) {
        if (!walk->is_symlink(error)) {
            continue;
        }
        const std::filesystem::path resolved = std::filesystem::weakly_canonical(walk->path(), error);
        if (error) {
            return false;
        }
        // Compares whole path components. With the base /tmp/u, /tmp/u/a runs through all of the
        // base and passes, while /tmp/u2 differs at the last component and fails, although its
        // text begins the same.
        const auto [rootEnd, unused] = std::mismatch(base.begin(), base.end(), resolved.begin(), resolved.end());
        if (rootEnd != base.end()) {
            return false;
        }
    }
    return !error;
}

QString refused(const QString& reason, const std::string& name)
{
    return reason + QStringLiteral(": ") + QString::fromStdString(name);
}

using Reader = std::unique_ptr<archive, ReaderDeleter>;
// Opens a new reader on the archive's bytes from their start.
using Opener = std::function<bool(archive*)>;

// Filters and formats have to be registered before the archive is opened. Only tar is enabled,
// plain or compressed with gzip, xz or zstd. Null means the opener failed; the unique_ptr then
// frees the reader.
Reader openReader(const Opener& open)
{
    Reader reader(archive_read_new());
    archive_read_support_filter_gzip(reader.get());
    archive_read_support_filter_xz(reader.get());
    archive_read_support_filter_zstd(reader.get());
    archive_read_support_format_tar(reader.get());
    if (!open(reader.get())) {
        return nullptr;
    }
    return reader;
}

// The rules every entry follows, counted over the archive as it is read.
class EntryRules {
public:
    // Make a new object for each pass, since the counts run over a whole archive. The limits are
    // kept by reference and must outlive it.
    explicit EntryRules(const UpdateArchiveLimits& limits)
        : limits_(limits)
    {}

    // The entry's path inside the tree when it may be extracted, else why not.
    std::variant<std::filesystem::path, QString> check(archive_entry* entry, const std::string& name)
    {
        // Counted before the test, so with a limit of 3 the third entry passes and the fourth is
        // refused.
        if (++entries_ > limits_.maxEntries) {
            return QStringLiteral("The update archive has too many entries.");
        }
        const std::optional<std::filesystem::path> relative = relativeName(name.c_str());
        if (!relative) {
            return refused(QStringLiteral("The update archive names a path outside its folder"), name);
        }
        // Tested before the type, because a hard link entry can carry the type of a regular file.
        if (archive_entry_hardlink(entry)) {
            return refused(QStringLiteral("The update archive holds a hard link"), name);
        }
        const mode_t type = archive_entry_filetype(entry);
        if (type == AE_IFLNK) {
            if (!linkStaysInside(*relative, archive_entry_symlink(entry))) {
                return refused(QStringLiteral("The update archive holds a link out of its folder"), name);
            }
        } else if (type != AE_IFREG && type != AE_IFDIR) {
            return refused(QStringLiteral("The update archive holds a special file"), name);
        }
        // Adds the size the header declares, before any data is read. A negative size counts as 0,
        // so it cannot lower the total.
        expanded_ += std::max<la_int64_t>(archive_entry_size(entry), 0);
        if (expanded_ > limits_.maxExpandedBytes) {
            return QStringLiteral("The update archive expands beyond its limit.");
        }
        return *relative;
    }

    std::int64_t entries() const { return entries_; }

private:
    const UpdateArchiveLimits& limits_;
    std::int64_t entries_ = 0;
    std::int64_t expanded_ = 0;
};

// Reads the archive from its start, one entry at a time, through the rules;
// `each` takes every entry that keeps them. Nothing when every entry was
// taken, else why not.
using EntryAction = std::function<std::optional<QString>(
    archive* reader, archive_entry* entry, const std::filesystem::path& relative, const std::string& name)>;

// Owns the reader for one pass and asks the rules about an entry before the action sees it. The
// action returns nothing to go on, or a reason that ends the pass and is returned unchanged. The
// entry belongs to the reader and is valid only until the next header is read, so an action must
// not keep it.
std::optional<QString> forEachEntry(const Opener& open, const UpdateArchiveLimits& limits, const std::stop_token& stop,
                                    const EntryAction& each)
{
    const Reader reader = openReader(open);
    if (!reader) {
        return QStringLiteral("The update is not an archive.");
    }
    EntryRules rules(limits);
    for (;;) {
        if (stop.stop_requested()) {
            return QStringLiteral("The update was stopped.");
        }
        archive_entry* entry = nullptr;
        const int status = archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF) {
            break;
        }
        // Anything but a clean header ends the pass, including libarchive's warnings, which it
        // would let a caller read past.
        if (status != ARCHIVE_OK) {
            return QStringLiteral("The update archive is damaged.");
        }
        // A copy: setting the entry's path frees the original text.
        const std::string name = archive_entry_pathname(entry) ? archive_entry_pathname(entry) : "";
        const std::variant<std::filesystem::path, QString> checked = rules.check(entry, name);
        if (const auto* refusal = std::get_if<QString>(&checked)) {
            return *refusal;
        }
        const auto& relative = std::get<std::filesystem::path>(checked);
        if (std::optional<QString> failure = each(reader.get(), entry, relative, name)) {
            return failure;
        }
    }
    // Reaching the end without a single entry is a refusal, so success means something was
    // extracted.
    if (rules.entries() == 0) {
        return QStringLiteral("The update archive is empty.");
    }
    return std::nullopt;
}

// Every entry's header, and none of its data.
std::optional<QString> checkEveryEntry(const Opener& open, const UpdateArchiveLimits& limits,
                                       const std::stop_token& stop)
{
    // Skipping the data still reads through it to reach the next header, so a truncated archive
    // can be caught in this pass, before anything is written.
    return forEachEntry(open, limits, stop,
                        [](archive* reader, archive_entry*, const std::filesystem::path&,
                           const std::string&) -> std::optional<QString> {
                            if (archive_read_data_skip(reader) != ARCHIVE_OK) {
                                return QStringLiteral("The update archive is damaged.");
                            }
                            return std::nullopt;
                        });
}

// Every entry written out, read again through the same rules: the bytes
// written are the bytes checked.
std::optional<QString> writeEveryEntry(const Opener& open, const std::filesystem::path& destination,
                                       const UpdateArchiveLimits& limits, const std::stop_token& stop)
{
    // The writer lives across all entries, and its deleter frees it on each early return.
    std::unique_ptr<archive, WriterDeleter> writer(archive_write_disk_new());
    // ARCHIVE_EXTRACT_PERM makes the permissions set below apply exactly, not reduced by the
    // umask. SECURE_SYMLINKS stops an entry from being written through a link that an earlier
    // entry created; the textual link check cannot see that case.
    archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                     ARCHIVE_EXTRACT_SECURE_NODOTDOT);
    const auto write = [&](archive* reader, archive_entry* entry, const std::filesystem::path& relative,
                           const std::string& name) -> std::optional<QString> {
        const mode_t type = archive_entry_filetype(entry);
        // Owner read and write always; no set-id or sticky bits, no write for
        // group or others.
        mode_t permissions = archive_entry_perm(entry) & 0755;
        // A file stored as 0444 ends as 0644, one stored as 04777 as 0755, and a directory stored
        // as 0500 as 0700. The owner bits keep directories open for the entries still to be
        // written into them.
        permissions |= type == AE_IFDIR ? 0700 : 0600;
        archive_entry_set_perm(entry, permissions);
        // Uses the cleaned relative path, not the name in the archive. The header must be written
        // after this and the permission change, as it takes both from the entry.
        archive_entry_set_pathname(entry, (destination / relative).c_str());

        if (archive_write_header(writer.get(), entry) != ARCHIVE_OK) {
            return refused(QStringLiteral("The update could not be written"), name);
        }
        // Directories and links are complete with their header; only regular files have data to
        // copy.
        if (type == AE_IFREG) {
            const void* block = nullptr;
            std::size_t size = 0;
            la_int64_t offset = 0;
            int read = ARCHIVE_OK;
            // Each block comes with its offset in the file, which is passed on so that gaps in a
            // sparse file keep their place. The stop test sits inside the loop so that one large
            // file cannot delay it.
            while ((read = archive_read_data_block(reader, &block, &size, &offset)) == ARCHIVE_OK) {
                if (stop.stop_requested()) {
                    return QStringLiteral("The update was stopped.");
                }
                if (archive_write_data_block(writer.get(), block, size, offset) != ARCHIVE_OK) {
                    return refused(QStringLiteral("The update could not be written"), name);
                }
            }
            // The loop ends on any status but ARCHIVE_OK, and only the end of the data means the
            // file is whole.
            if (read != ARCHIVE_EOF) {
                return QStringLiteral("The update archive is damaged.");
            }
        }
        if (archive_write_finish_entry(writer.get()) != ARCHIVE_OK) {
            return refused(QStringLiteral("The update could not be written"), name);
        }
        return std::nullopt;
    };
    if (std::optional<QString> failure = forEachEntry(open, limits, stop, write)) {
        return failure;
    }
    // Closing applies attributes that libarchive holds back until the end, such as some directory
    // permissions, so its result counts. It has to come before the links are examined on the
    // finished tree.
    if (archive_write_close(writer.get()) != ARCHIVE_OK) {
        return QStringLiteral("The update could not be written.");
    }
    if (!linksResolveInside(destination)) {
        return QStringLiteral("The update archive holds a link out of its folder.");
    }
    return std::nullopt;
}

// An archive that the first pass refuses leaves the destination untouched. A failure in the second
// pass can leave files already written there, and nothing here removes them. The opener is called
// once per pass, since a reader cannot be rewound.
std::optional<QString> extract(const Opener& open, const std::filesystem::path& destination,
                               const UpdateArchiveLimits& limits, const std::stop_token& stop)
{
    if (std::optional<QString> refusal = checkEveryEntry(open, limits, stop)) {
        return refusal;
    }
    return writeEveryEntry(open, destination, limits, stop);
}

}  // namespace

std::optional<QString> extractUpdateArchive(const QByteArray& bytes, const std::filesystem::path& destination,
                                            const UpdateArchiveLimits& limits, const std::stop_token& stop)
{
    // libarchive reads the array in place, so the bytes must stay unchanged until the call
    // returns. Capturing them by reference is enough because extract() finishes both passes before
    // returning.
    return extract(
        [&bytes](archive* reader) {
            return archive_read_open_memory(reader, bytes.constData(), static_cast<std::size_t>(bytes.size())) ==
                   ARCHIVE_OK;
        },
        destination, limits, stop);
}

std::optional<QString> extractUpdateArchive(int fd, const std::filesystem::path& destination,
                                            const UpdateArchiveLimits& limits, const std::stop_token& stop)
{
    return extract(
        [fd](archive* reader) {
            // Without the seek the second pass would start where the first stopped. The descriptor
            // must therefore be seekable: a pipe fails here and is reported as not an archive. It
            // is read in blocks of 64 * 1024 = 65536 bytes, stays open, and its position is not
            // restored.
            return ::lseek(fd, 0, SEEK_SET) == 0 &&
                   archive_read_open_fd(reader, fd, std::size_t{64} * 1024) == ARCHIVE_OK;
        },
        destination, limits, stop);
}
