// Files read and written whole: a file read in chunks or at once, and a file replaced at once
// (written beside itself, flushed, renamed into place), so that a reader finds either the old
// file or the new one, never a part. Each returns false with errno telling why, for the caller to
// word its own message.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace tallowmere {

// Reads the file from its start, handing each chunk read to Chunk until the end or until Chunk
// returns false (which still counts as read). False with errno set when the file cannot be
// opened (ENOENT: there is none) or a read fails.
bool ReadFileChunks(const std::string& Path, const std::function<bool(std::string_view)>& Chunk);

// Appends the whole file to Bytes; false with errno set when it cannot be read, EFBIG when it
// holds more than MaxSize bytes.
bool ReadWholeFile(const std::string& Path, std::string& Bytes, std::size_t MaxSize = SIZE_MAX);

struct TFileReplacement {
    // The permissions of the new file before the umask, unless it takes the old one's.
    mode_t Mode = 0600;
    // Where a regular file is replaced, the new one takes its owner (where that is permitted)
    // and its permissions.
    bool KeepOwnerAndMode = false;
    // Refuses (EEXIST) where the file is there, also one another writer made meanwhile: the new
    // file is linked into place instead of renamed over the old one.
    bool FailIfExists = false;
};

// Writes Bytes to a new file beside Path, flushes it, puts it in Path's place and flushes the
// folder, so that the replacement survives a power cut. Path is taken as it is: a symbolic link
// there is replaced, not followed. A failed replacement leaves no new file behind.
bool ReplaceFile(const std::string& Path, std::string_view Bytes, const TFileReplacement& How = {});

}  // namespace tallowmere
