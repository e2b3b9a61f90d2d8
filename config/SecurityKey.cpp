// The key file "NetFlow.key": 32 random bytes (AES-128 key, then CBC IV), owner-only, made once.
#include "config/SecurityKey.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "config/Security.h"
#include "files/FileIo.h"

namespace tallowmere {

namespace {

// Reads exactly Size bytes; false on a short file, a longer file or a read error.
bool ReadExactly(int Fd, std::uint8_t* Buffer, std::size_t Size) {
    std::size_t Done = 0;
    while (Done < Size) {
        const ssize_t N = ::read(Fd, Buffer + Done, Size - Done);
        if (N < 0 && errno == EINTR) continue;
        if (N <= 0) return false;
        Done += static_cast<std::size_t>(N);
    }
    std::uint8_t Extra = 0;
    ssize_t N;
    do {
        N = ::read(Fd, &Extra, 1);
    } while (N < 0 && errno == EINTR);
    return N == 0;
}

void FillRandom(std::uint8_t* Buffer, std::size_t Size) {
    std::size_t Done = 0;
    while (Done < Size) {
        const ssize_t N = ::getrandom(Buffer + Done, Size - Done, 0);
        if (N < 0 && errno == EINTR) continue;
        if (N < 0) throw ECipherError("No random bytes for the key file: " + ErrnoText(errno));
        Done += static_cast<std::size_t>(N);
    }
}

TCipherKey KeyFromBytes(const std::uint8_t* Bytes) {
    TCipherKey Key;
    std::memcpy(Key.Key.data(), Bytes, Key.Key.size());
    std::memcpy(Key.IV.data(), Bytes + Key.Key.size(), Key.IV.size());
    return Key;
}

// Writes the new key under a temporary name and links it into place, so that a reader never
// sees a half-written key and two savers racing end up with the same key.
void CreateKeyFile(const std::string& FileName) {
    std::uint8_t Bytes[KeyFileSize];
    FillRandom(Bytes, sizeof Bytes);
    const std::string Temp = FileName + ".tmp." + std::to_string(::getpid());
    ::unlink(Temp.c_str());
    TFd Fd(::open(Temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!Fd.Valid()) {
        OPENSSL_cleanse(Bytes, sizeof Bytes);
        throw ECipherError("Cannot create key file \"" + FileName + "\": " + ErrnoText(errno));
    }
    const bool Written = WriteAll(Fd.Get(), Bytes, sizeof Bytes) && ::fsync(Fd.Get()) == 0;
    const int WriteErrno = errno;
    OPENSSL_cleanse(Bytes, sizeof Bytes);
    if (!Written) {
        ::unlink(Temp.c_str());
        throw ECipherError("Cannot write key file \"" + FileName + "\": " + ErrnoText(WriteErrno));
    }
    const int Linked = ::link(Temp.c_str(), FileName.c_str());
    const int LinkErrno = errno;
    ::unlink(Temp.c_str());
    if (Linked != 0 && LinkErrno != EEXIST) {
        throw ECipherError("Cannot create key file \"" + FileName + "\": " + ErrnoText(LinkErrno));
    }
}

}  // namespace

TCipherKey::~TCipherKey() {
    OPENSSL_cleanse(Key.data(), Key.size());
    OPENSSL_cleanse(IV.data(), IV.size());
}

std::string KeyFileNameFor(const std::string& IniFileName) {
    std::filesystem::path Folder = std::filesystem::path(IniFileName).parent_path();
    if (Folder.empty()) Folder = ".";
    return (Folder / KeyFileBaseName).string();
}

std::optional<TCipherKey> LoadKeyFile(const std::string& FileName) {
    TFd Fd(::open(FileName.c_str(), O_RDONLY | O_CLOEXEC));
    if (!Fd.Valid()) return std::nullopt;
    std::uint8_t Bytes[KeyFileSize];
    const bool Ok = ReadExactly(Fd.Get(), Bytes, sizeof Bytes);
    std::optional<TCipherKey> Key;
    if (Ok) Key = KeyFromBytes(Bytes);
    OPENSSL_cleanse(Bytes, sizeof Bytes);
    return Key;
}

TCipherKey LoadOrCreateKeyFile(const std::string& FileName) {
    struct stat St {};
    if (::stat(FileName.c_str(), &St) != 0) {
        if (errno != ENOENT) {
            throw ECipherError("Cannot open key file \"" + FileName + "\": " + ErrnoText(errno));
        }
        CreateKeyFile(FileName);
    }
    if (std::optional<TCipherKey> Key = LoadKeyFile(FileName)) return *Key;
    throw ECipherError("Key file \"" + FileName + "\" cannot be read or does not hold " +
                       std::to_string(KeyFileSize) + " bytes");
}

}  // namespace tallowmere
