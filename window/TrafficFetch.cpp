/*
 * Fetches the traffic JSON from a collector with a small HTTP client built directly on POSIX
 * sockets. TrafficAddress first turns the configured listening address into one that can be
 * connected to; FetchTraffic then connects, sends one GET request, reads until the server closes
 * and splits the body from the headers. The socket never blocks by itself: WaitFor does the
 * waiting before each step, so a silent peer costs at most one timeout per wait. Failures come
 * back as text in the result, ready to be shown to the user.
 */
#include "window/TrafficFetch.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace tallowmere {

namespace {

// 16 MiB. The test comes after each append, so the text may pass this by less than one 16 KiB
// buffer before the read is given up.
constexpr std::size_t MaxAnswer = 16 * 1024 * 1024;

// Owns the descriptor, so each early return in FetchTraffic closes it. Copying is forbidden
// because two owners would close the same number twice, and by then it might belong to another
// open file.
class TFd {
  public:
    explicit TFd(int fd) : FFd(fd) {}
    ~TFd() {
        if (FFd >= 0) close(FFd);
    }
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
    int Get() const { return FFd; }

  private:
    int FFd;
};

// True as well when poll reports only an error or hang-up; the socket call that follows then finds
// out what happened.
bool WaitFor(int fd, short events, std::chrono::milliseconds timeout) {
    pollfd p{fd, events, 0};
    return poll(&p, 1, static_cast<int>(timeout.count())) == 1;
}

std::string Reason(const std::string& what, int error) {
    return what + ": " + std::generic_category().message(error);
}

}  // namespace

// Empty result when the text does not parse or the listener is switched off; the caller does not
// learn which.
std::optional<TMetricsAddress> TrafficAddress(const std::string& metricsAddress) {
    std::optional<TMetricsAddress> address = ParseMetricsAddress(metricsAddress);
    if (!address || address->Off) return std::nullopt;
    // A wildcard address means "listen on every interface" and names no host to connect to, so
    // loopback of the same family takes its place; the port stays as configured.
    if (address->Host == "0.0.0.0") address->Host = "127.0.0.1";
    if (address->Host == "::") address->Host = "::1";
    return address;
}

// Blocks its thread, so it should not be called from the window's. The timeout starts afresh with
// each wait.
TTrafficFetch FetchTraffic(const TMetricsAddress& address, std::chrono::milliseconds timeout) {
    TTrafficFetch result;
    // Large enough and suitably aligned for either address family; peerSize later tells connect
    // how much of it counts.
    sockaddr_storage peer{};
    socklen_t peerSize = 0;
    if (address.IsV6) {
        auto& a = reinterpret_cast<sockaddr_in6&>(peer);
        a.sin6_family = AF_INET6;
        a.sin6_port = htons(address.Port);
        if (inet_pton(AF_INET6, address.Host.c_str(), &a.sin6_addr) != 1) {
            result.Error = "the metrics address " + address.Host + " is no IPv6 address";
            return result;
        }
        peerSize = sizeof a;
    } else {
        auto& a = reinterpret_cast<sockaddr_in&>(peer);
        a.sin_family = AF_INET;
        a.sin_port = htons(address.Port);
        if (inet_pton(AF_INET, address.Host.c_str(), &a.sin_addr) != 1) {
            result.Error = "the metrics address " + address.Host + " is no IPv4 address";
            return result;
        }
        peerSize = sizeof a;
    }
    const TFd fd(
        socket(address.IsV6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (fd.Get() < 0) {
        result.Error = Reason("no socket", errno);
        return result;
    }
    const std::string where = "http://" + address.ListenText() + "/traffic";
    if (connect(fd.Get(), reinterpret_cast<const sockaddr*>(&peer), peerSize) != 0) {
        // Normal for a non-blocking socket: the connection is still being set up. Any other error
        // is final.
        if (errno != EINPROGRESS) {
            result.Error = Reason("no collector answers on " + where, errno);
            return result;
        }
        int error = 0;
        socklen_t size = sizeof error;
        if (!WaitFor(fd.Get(), POLLOUT, timeout)) {
            result.Error = "no collector answered on " + where + " in time";
            return result;
        }
        // Writable only means that the attempt has ended; SO_ERROR tells whether it succeeded or,
        // for example, was refused.
        getsockopt(fd.Get(), SOL_SOCKET, SO_ERROR, &error, &size);
        if (error != 0) {
            result.Error = Reason("no collector answers on " + where, error);
            return result;
        }
    }
    // "Connection: close" makes the server hang up after its answer, and the read loop below
    // relies on that to know the end.
    const std::string request =
        "GET /traffic HTTP/1.1\r\nHost: " + address.ListenText() + "\r\nConnection: close\r\n\r\n";
    std::size_t sent = 0;
    // send may take only part of the request: if 30 bytes went out, the next round goes on from
    // byte 30.
    while (sent < request.size()) {
        if (!WaitFor(fd.Get(), POLLOUT, timeout)) {
            result.Error = "the collector on " + where + " took no request";
            return result;
        }
        // Without MSG_NOSIGNAL, writing to a connection the peer has closed would raise SIGPIPE,
        // which by default ends the whole program; this way it is an ordinary error.
        const ssize_t n =
            send(fd.Get(), request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno != EAGAIN && errno != EINTR) {
            result.Error = Reason("sending to " + where + " failed", errno);
            return result;
        }
        if (n > 0) sent += static_cast<std::size_t>(n);
    }
    std::string answer;
    char buffer[16384];
    for (;;) {
        if (!WaitFor(fd.Get(), POLLIN, timeout)) {
            result.Error = "the collector on " + where + " did not answer in time";
            return result;
        }
        const ssize_t n = recv(fd.Get(), buffer, sizeof buffer, 0);
        // Zero bytes mean that the peer has closed its side, which is the regular end of the
        // answer.
        if (n == 0) break;
        if (n < 0) {
            if (errno == EAGAIN || errno == EINTR) continue;
            result.Error = Reason("reading from " + where + " failed", errno);
            return result;
        }
        answer.append(buffer, static_cast<std::size_t>(n));
        if (answer.size() > MaxAnswer) {
            result.Error = "the answer of " + where + " is too long";
            return result;
        }
    }
    const std::size_t end = answer.find("\r\n\r\n");
    // The first 12 characters cover the protocol and the status code, whatever reason text
    // follows. An answer shorter than that simply compares unequal, and one without the blank line
    // after the headers is refused too.
    if (answer.compare(0, 12, "HTTP/1.1 200") != 0 || end == std::string::npos) {
        // The first line alone goes into the message, for example "HTTP/1.1 404 Not Found"; if the
        // peer closed without sending, it says "nothing".
        const std::string status = answer.substr(0, answer.find("\r\n"));
        result.Error = where + " answered " + (status.empty() ? "nothing" : "\"" + status + "\"") +
                       ": a collector of this version serves it";
        return result;
    }
    result.Ok = true;
    // Skips the four characters of the blank line that ends the headers.
    result.Body = answer.substr(end + 4);
    return result;
}

}  // namespace tallowmere
