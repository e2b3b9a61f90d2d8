// The messages of the collector's side of a passive BGP session (RFC 4271): the OPEN it sends
// (IPv4 and IPv6 unicast, RFC 4760, and 4-byte AS numbers, RFC 6793), KEEPALIVE and
// NOTIFICATION, and the reader of the router's OPEN. The collector only listens: it announces
// nothing, so the router's routes reach it as they would any neighbour, and its routing stays
// the router's own.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tallowmere::bmp {

inline constexpr std::uint8_t BgpNotificationType = 3;
inline constexpr std::uint8_t BgpKeepaliveType = 4;
inline constexpr std::size_t BgpMaxMessage = 4096;  // RFC 4271 4.1
inline constexpr std::uint16_t BgpHoldTime = 90;    // seconds, what the collector offers

struct TBgpOpen {
    std::uint32_t As = 0;  // the 4-byte AS of capability 65, else the OPEN's own
    std::uint16_t HoldTime = 0;
    std::uint32_t Id = 0;
    bool FourByteAs = false;  // capability 65: its AS_PATHs hold 4-byte numbers
};

std::vector<std::uint8_t> BgpOpenMessage(std::uint32_t as, std::uint32_t id);
std::vector<std::uint8_t> BgpKeepaliveMessage();
std::vector<std::uint8_t> BgpNotificationMessage(std::uint8_t code, std::uint8_t subcode);

// Reads a whole OPEN message (header included); returns what is wrong, empty when it is sound.
// notify: the NOTIFICATION's error code and subcode that tell the router why (RFC 4271 6.2).
std::string ReadBgpOpen(std::span<const std::uint8_t> message, TBgpOpen& out,
                        std::uint8_t notify[2]);

}  // namespace tallowmere::bmp
