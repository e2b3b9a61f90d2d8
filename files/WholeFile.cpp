#include "files/WholeFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "files/FileIo.h"

namespace tallowmere {

namespace {

// A thread writes one replacement at a time, so the process and the thread name its temporary
// file apart from every other writer's.
std::string TempNameFor(const std::string& Path) {
    return Path + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(::gettid());
}

// Flushes the folder so that the rename itself survives a power cut.
void SyncFolder(const std::string& Path) {
    std::filesystem::path Folder = std::filesystem::path(Path).parent_path();
    if (Folder.empty()) Folder = ".";
    TFd Fd(::open(Folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (Fd.Valid()) ::fsync(Fd.Get());
}

}  // namespace

bool ReadFileChunks(const std::string& Path, const std::function<bool(std::string_view)>& Chunk) {
    TFd Fd(::open(Path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!Fd.Valid()) return false;
    char Buffer[65536];
    for (;;) {
        const ssize_t N = ::read(Fd.Get(), Buffer, sizeof Buffer);
        if (N < 0 && errno == EINTR) continue;
        if (N < 0) return false;
        if (N == 0 || !Chunk(std::string_view(Buffer, static_cast<std::size_t>(N)))) return true;
    }
}

bool ReadWholeFile(const std::string& Path, std::string& Bytes, std::size_t MaxSize) {
    bool TooLarge = false;
    const bool Read = ReadFileChunks(Path, [&](std::string_view Chunk) {
        Bytes.append(Chunk);
        TooLarge = Bytes.size() > MaxSize;
        return !TooLarge;
    });
    if (Read && TooLarge) errno = EFBIG;
    return Read && !TooLarge;
}

bool ReplaceFile(const std::string& Path, std::string_view Bytes, const TFileReplacement& How) {
    struct stat Old {};
    const bool Exists =
        (How.KeepOwnerAndMode || How.FailIfExists) && ::lstat(Path.c_str(), &Old) == 0;
    if (How.FailIfExists && Exists) {
        errno = EEXIST;
        return false;
    }

    const std::string Temp = TempNameFor(Path);
    TFd Fd(::open(Temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, How.Mode));
    if (!Fd.Valid()) return false;
    bool Ok = WriteAll(Fd.Get(), Bytes);
    if (Ok && How.KeepOwnerAndMode && Exists && S_ISREG(Old.st_mode)) {
        if (::fchown(Fd.Get(), Old.st_uid, Old.st_gid) != 0) {
            // Not permitted unless we are the owner or root; the file then stays ours.
        }
        Ok = ::fchmod(Fd.Get(), Old.st_mode & 07777) == 0;
    }
    Ok = Ok && ::fsync(Fd.Get()) == 0;
    Ok = Fd.Close() && Ok;
    if (Ok) {
        // link() refuses to replace, which keeps FailIfExists true to its word even when another
        // writer created the file meanwhile.
        Ok = How.FailIfExists ? ::link(Temp.c_str(), Path.c_str()) == 0
                              : ::rename(Temp.c_str(), Path.c_str()) == 0;
    }
    const int Saved = errno;  // the caller may report why the replacement failed
    if (!Ok || How.FailIfExists) ::unlink(Temp.c_str());
    if (Ok) SyncFolder(Path);
    errno = Saved;
    return Ok;
}

}  // namespace tallowmere
