// The collector's text forms of wire values, written independently of its decoders so that the
// rows the generator expects are a second opinion, not a copy.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace tallowmere::loadgen {

std::string DecimalText(std::uint64_t v);
// "a.b.c.d" from four bytes in wire order.
std::string Ipv4Text(std::span<const std::uint8_t, 4> bytes);
// Eight groups of four uppercase hexadecimal digits, nothing shortened.
std::string Ipv6Text(std::span<const std::uint8_t, 16> bytes);
std::string MacText(std::span<const std::uint8_t, 6> bytes);
// Two uppercase hexadecimal digits per byte, no separators.
std::string HexText(std::span<const std::uint8_t> bytes);
// "yyyymmddhhnnss" in UTC of seconds since 1970.
std::string TimestampText(std::uint32_t seconds);
// Seconds of a record's uptime stamp, every step modulo 2^32 and each division on its own.
std::uint32_t UptimeSeconds(std::uint32_t unixSecs, std::uint32_t sysUptimeMs,
                            std::uint32_t recordUptimeMs);

}  // namespace tallowmere::loadgen
