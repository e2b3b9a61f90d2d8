// Files through POSIX calls: a descriptor that closes itself, a write that writes everything
// (resuming after signals and short writes), and the text of an error number.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tallowmere {

class TFd {
  public:
    explicit TFd(int Fd = -1) : FFd(Fd) {}
    TFd(TFd&& Other) noexcept : FFd(Other.Release()) {}
    TFd& operator=(TFd&& Other) noexcept;
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
    ~TFd() { Close(); }

    int Get() const { return FFd; }
    bool Valid() const { return FFd >= 0; }
    // Closes the descriptor now; false when close reported an error (errno tells which), which
    // for a file just written may mean its data did not reach the disk.
    bool Close();
    int Release();

  private:
    int FFd;
};

// Writes all Size bytes at Data; false on an error, with errno telling which.
bool WriteAll(int Fd, const void* Data, std::size_t Size);
inline bool WriteAll(int Fd, std::string_view Bytes) {
    return WriteAll(Fd, Bytes.data(), Bytes.size());
}

// The system's text for an error number ("No space left on device").
std::string ErrnoText(int Code);

}  // namespace tallowmere
