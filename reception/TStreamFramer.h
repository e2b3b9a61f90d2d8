// Cuts the byte stream of one TCP connection into messages: IPFIX messages by the length in
// their header, syslog messages by octet counting ("LEN SP MSG") or by a line feed after each,
// as the connection's first byte shows (a digit: octet counting). Bytes may arrive split
// anywhere; a message is given out once it is whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tallowmere {

class TStreamFramer {
  public:
    enum class TKind { Ipfix, Syslog };
    // The longest message a connection may send: IPFIX's 16-bit length, and the same for syslog.
    static constexpr std::size_t MaxMessage = 65535;
    static constexpr std::size_t MinIpfixMessage = 16;  // the message header

    explicit TStreamFramer(TKind kind) : FKind(kind) {}

    // Bytes received, in order.
    void Append(std::span<const std::uint8_t> bytes);
    // The next whole message (valid until the next call), or nothing when more bytes are needed
    // or the stream cannot be framed any more (Failure says why).
    std::optional<std::span<const std::uint8_t>> Next();
    // Why the stream cannot be framed (a length out of bounds, a version that is not IPFIX, a
    // broken octet count); empty while it can. After a failure nothing more is given out.
    const std::string& Failure() const { return FFailure; }

    // At the end of the stream: a syslog line that no line feed ended is a message all the same.
    std::optional<std::span<const std::uint8_t>> Last();
    // Bytes received that belong to no message given out (a message cut off by the end).
    std::size_t Pending() const { return FBytes.size() - FStart; }
    bool OctetCounting() const { return FMode == TMode::OctetCounting; }

  private:
    enum class TMode { Unknown, OctetCounting, LineFeed };
    std::optional<std::span<const std::uint8_t>> NextIpfix();
    std::optional<std::span<const std::uint8_t>> NextCounted();
    std::optional<std::span<const std::uint8_t>> NextLine();
    std::optional<std::span<const std::uint8_t>> Fail(std::string why);
    std::span<const std::uint8_t> Take(std::size_t skip, std::size_t length, std::size_t consumed);

    const TKind FKind;
    TMode FMode = TMode::Unknown;
    std::vector<std::uint8_t> FBytes;
    std::size_t FStart = 0;    // the first byte not yet given out
    std::size_t FScanned = 0;  // bytes after FStart already searched for a line feed
    std::string FFailure;
};

}  // namespace tallowmere
