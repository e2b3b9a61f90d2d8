// Sends messages over one TCP connection: IPFIX messages as they are (their length frames them),
// syslog messages each ended by a line feed or preceded by its octet count.
#pragma once

#include <sys/socket.h>

#include <string>

#include "tools/loadgen/TSender.h"

namespace tallowmere::loadgen {

enum class TTcpFraming : std::uint8_t { tfNone, tfLineFeed, tfOctetCount };

class TTcpSender : public TSender {
  public:
    explicit TTcpSender(TTcpFraming framing) : FFraming(framing) {}
    ~TTcpSender() override;
    TTcpSender(const TTcpSender&) = delete;
    TTcpSender& operator=(const TTcpSender&) = delete;

    bool Open(const std::string& host, int port, const std::string& bindAddress,
              std::string& error);
    bool IsIpv6() const override { return FIpv6; }
    // A connection does not refuse single messages: all go, or, once it fails, none.
    std::size_t Send(const std::vector<std::span<const std::uint8_t>>& messages) override;

  private:
    const TTcpFraming FFraming;
    int FFd = -1;
    bool FIpv6 = false;
    std::vector<std::uint8_t> FStream;
};

}  // namespace tallowmere::loadgen
