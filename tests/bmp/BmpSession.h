// A router's end of a BMP session for the tests and the benchmark: a TCP connection to the
// listener that sends bytes. And a wait for the listener's table or counts to reach a state.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tallowmere::bmp::build {

class TBmpSession {
  public:
    explicit TBmpSession(std::uint16_t port) {
        FFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (FFd < 0 || connect(FFd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0)
            throw std::runtime_error("cannot connect to the BMP listener");
    }
    ~TBmpSession() { Close(); }
    TBmpSession(const TBmpSession&) = delete;
    TBmpSession& operator=(const TBmpSession&) = delete;

    void Send(const std::vector<std::uint8_t>& bytes) {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            const ssize_t n = send(FFd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) throw std::runtime_error("the BMP listener closed the session");
            sent += static_cast<std::size_t>(n);
        }
    }
    // True when the listener has closed its end (a read sees the end of the stream).
    bool ClosedByListener(std::chrono::milliseconds wait) {
        timeval tv{static_cast<time_t>(wait.count() / 1000),
                   static_cast<suseconds_t>(wait.count() % 1000 * 1000)};
        setsockopt(FFd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        char byte;
        return recv(FFd, &byte, 1, 0) == 0;
    }
    // What the listener sends until it closes its end, or until wait passes without a byte.
    std::vector<std::uint8_t> ReadUntilClosed(std::chrono::milliseconds wait) {
        timeval tv{static_cast<time_t>(wait.count() / 1000),
                   static_cast<suseconds_t>(wait.count() % 1000 * 1000)};
        setsockopt(FFd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        std::vector<std::uint8_t> bytes;
        std::uint8_t chunk[4096];
        ssize_t n;
        while ((n = recv(FFd, chunk, sizeof chunk, 0)) > 0)
            bytes.insert(bytes.end(), chunk, chunk + n);
        return bytes;
    }
    void Close() {
        if (FFd >= 0) close(FFd);
        FFd = -1;
    }

  private:
    int FFd = -1;
};

// Waits up to timeout for done() to hold; whether it did.
template <typename F>
bool WaitFor(F done, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace tallowmere::bmp::build
