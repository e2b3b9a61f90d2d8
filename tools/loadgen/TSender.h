// Where the generator's messages go: a UDP socket (one datagram each) or a TCP connection (one
// byte stream, framed as the protocol is framed there).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace tallowmere::loadgen {

class TSender {
  public:
    virtual ~TSender() = default;
    virtual bool IsIpv6() const = 0;
    // Sends every message; returns how many the system refused (they are not retried).
    virtual std::size_t Send(const std::vector<std::span<const std::uint8_t>>& messages) = 0;
};

}  // namespace tallowmere::loadgen
