// Sends datagrams to one collector address over UDP, in batches of one system call, optionally
// from a chosen local address (to play a second exporter, or a wrong one).
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "tools/loadgen/TSender.h"

namespace tallowmere::loadgen {

class TUdpSender : public TSender {
  public:
    TUdpSender() = default;
    ~TUdpSender() override;
    TUdpSender(const TUdpSender&) = delete;
    TUdpSender& operator=(const TUdpSender&) = delete;

    // sourcePort: the local port, shared with the other sockets that name it; 0: any.
    bool Open(const std::string& host, int port, const std::string& bindAddress, std::string& error,
              int sourcePort = 0);
    bool IsIpv6() const override { return FTarget.ss_family == AF_INET6; }

    // Sends every datagram; returns how many the system refused (they are not retried).
    std::size_t Send(const std::vector<std::span<const std::uint8_t>>& datagrams) override;

  private:
    int FFd = -1;
    sockaddr_storage FTarget{};
    socklen_t FTargetLength = 0;
};

}  // namespace tallowmere::loadgen
