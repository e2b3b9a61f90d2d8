/*
 * Delivers batches of messages as one byte stream over a connected TCP socket. Open resolves the
 * host, optionally binds a local address and connects; Send then joins a batch in FStream, adding
 * the framing chosen at construction, and writes it out in one go. The descriptor is kept in FFd
 * even when a later step of Open fails, and the destructor closes it.
 */
#include "tools/loadgen/TTcpSender.h"

#include <netdb.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "files/FileIo.h"

namespace tallowmere::loadgen {

TTcpSender::~TTcpSender() {
    if (FFd >= 0) ::close(FFd);
}

bool TTcpSender::Open(const std::string& host, int port, const std::string& bindAddress,
                      std::string& error) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int rc = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
    if (rc != 0 || !found) {
        error = "cannot resolve " + host + ": " + ::gai_strerror(rc);
        return false;
    }
    // Only the first address found is used; its family also decides what IsIpv6 reports.
    FIpv6 = found->ai_family == AF_INET6;
    FFd = ::socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    bool ok = FFd >= 0;
    if (ok && !bindAddress.empty()) {
        addrinfo localHints{};
        // The local address must be of the same family as the target, or the socket could not be
        // bound to it.
        localHints.ai_family = found->ai_family;
        localHints.ai_socktype = SOCK_STREAM;
        addrinfo* local = nullptr;
        // Port "0" leaves the choice of the source port to the system.
        ok = ::getaddrinfo(bindAddress.c_str(), "0", &localHints, &local) == 0 && local &&
             ::bind(FFd, local->ai_addr, local->ai_addrlen) == 0;
        if (local) ::freeaddrinfo(local);
        if (!ok) error = "cannot send from " + bindAddress + ": " + ErrnoText(errno);
    }
    if (ok && ::connect(FFd, found->ai_addr, found->ai_addrlen) != 0) {
        ok = false;
        error =
            "cannot connect to " + host + " port " + std::to_string(port) + ": " + ErrnoText(errno);
    }
    ::freeaddrinfo(found);
    if (FFd < 0) error = std::string("cannot open a TCP socket: ") + ErrnoText(errno);
    return ok;
}

// Returns the number of messages not sent, which is either zero or the whole batch, because a
// failed write does not tell which messages got through.
std::size_t TTcpSender::Send(const std::vector<std::span<const std::uint8_t>>& messages) {
    FStream.clear();
    for (const auto& m : messages) {
        if (FFraming == TTcpFraming::tfOctetCount) {
            // Octet counting puts the decimal length and a space before the message: five bytes
            // "hello" become "5 hello". The count covers the message alone.
            const std::string count = std::to_string(m.size()) + " ";
            FStream.insert(FStream.end(), count.begin(), count.end());
        }
        FStream.insert(FStream.end(), m.begin(), m.end());
        if (FFraming == TTcpFraming::tfLineFeed) FStream.push_back('\n');
    }
    if (FFd < 0 || !WriteAll(FFd, FStream.data(), FStream.size())) return messages.size();
    return 0;
}

}  // namespace tallowmere::loadgen
