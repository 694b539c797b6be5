#pragma once

// Safe extraction of an update archive (tar, optionally gzip-, xz- or
// zstd-compressed) with libarchive. Call it only on bytes whose signature was
// verified. Every entry must be a regular file, a folder or a symbolic link
// whose target stays inside the tree; names are relative, without ".."
// components; set-user-id, set-group-id and sticky bits and write access for
// others are dropped; hard links, devices, sockets and pipes are refused, as
// is anything that would be written through a link. Sizes and entry counts
// are limited against archives that expand without end.
//
// Every entry is checked in a first reading of the archive, which writes
// nothing and holds one entry at a time: an archive that breaks a rule or a
// limit is refused there, as soon as the entry that breaks it comes. Only
// then is it read again and written out.

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>

struct UpdateArchiveLimits {
    std::int64_t maxEntries = 100'000;
    std::int64_t maxExpandedBytes = std::int64_t(4) << 30;
};

// Extracts into an existing empty folder. Nothing on success, else why not
// (what was written so far stays for the caller to remove). A stop request
// ends the extraction as a failure.
std::optional<QString> extractUpdateArchive(const QByteArray& archive, const std::filesystem::path& destination,
                                            const UpdateArchiveLimits& limits = {}, const std::stop_token& stop = {});
// The same from an open file, read from its start, a block at a time.
std::optional<QString> extractUpdateArchive(int fd, const std::filesystem::path& destination,
                                            const UpdateArchiveLimits& limits = {}, const std::stop_token& stop = {});
