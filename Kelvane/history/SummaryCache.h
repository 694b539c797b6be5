#pragma once

// The history list's cache: the row of every stored test, keyed by its file's
// name, size, times and inode, kept in a hidden file of the results folder
// (the listing skips hidden entries). A listing takes a row from the cache
// only for a file whose key is unchanged, reads every other file, and writes
// the cache again when anything differed. The cache is never trusted over
// the files: a damaged or foreign cache counts as empty.

#include <QByteArray>

#include <optional>
#include <vector>

#include "history/HistoryFolder.h"
#include "history/TestSummaryItem.h"

namespace SummaryCache {

inline constexpr const char* fileName = ".summary-cache.json";

// One file as the cache holds it: its row, or none for a file that was read
// whole but is no stored test (so that it is not read again while unchanged).
// The row's `url` and `id` are not kept.
struct Entry {
    HistoryFolder::FileKey key;
    std::optional<TestSummaryItem> row;
};

QByteArray encode(const std::vector<Entry>& entries);
// Nothing when the bytes are not a cache this code wrote.
std::optional<std::vector<Entry>> decode(const QByteArray& bytes);

// The cache of the opened results folder; empty when it is missing, damaged
// or not a regular file.
std::vector<Entry> read(int directoryFd);
// Replaces the cache atomically (not flushed to the disk: a cache lost in a
// crash is rebuilt); a failure leaves the old one, or none.
void write(int directoryFd, const std::vector<Entry>& entries);

}  // namespace SummaryCache
