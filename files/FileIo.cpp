#include "files/FileIo.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tallowmere {

TFd& TFd::operator=(TFd&& Other) noexcept {
    if (this != &Other) {
        Close();
        FFd = Other.Release();
    }
    return *this;
}

bool TFd::Close() {
    const int Fd = Release();
    return Fd < 0 || ::close(Fd) == 0;
}

int TFd::Release() {
    const int Fd = FFd;
    FFd = -1;
    return Fd;
}

bool WriteAll(int Fd, const void* Data, std::size_t Size) {
    const auto* Next = static_cast<const char*>(Data);
    while (Size > 0) {
        const ssize_t N = ::write(Fd, Next, Size);
        if (N < 0 && errno == EINTR) continue;
        if (N < 0) return false;
        if (N == 0) {
            errno = EIO;
            return false;
        }
        Next += N;
        Size -= static_cast<std::size_t>(N);
    }
    return true;
}

std::string ErrnoText(int Code) {
    // strerror_r, not strerror: writers, receivers and the window report errors at once, and
    // strerror may share one buffer among threads. This is the GNU form, which returns the text
    // (in Buffer or a constant).
    char Buffer[256];
    return std::string(strerror_r(Code, Buffer, sizeof Buffer));
}

}  // namespace tallowmere
