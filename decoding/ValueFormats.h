// The text forms of flow values shared by every decoder: unsigned decimal, dotted IPv4, UTC
// timestamps "yyyymmddhhnnss" from exporter uptimes, hexadecimal, IPv6 groups and MAC
// addresses. Written by hand into the caller's string: these run once per field of every row.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace tallowmere {

// Writers into a caller's buffer, for rows built in place: each returns the characters written
// (at most 20, 15, 14, 2 per byte, 39 and 17 in turn).
std::size_t WriteDecimalTo(char* out, std::uint64_t value);
std::size_t WriteIPv4To(char* out, std::uint32_t address);
std::size_t WriteTimestampTo(char* out, std::uint32_t unixSeconds);

// Unsigned decimal without leading zeros; 0 is "0".
void AppendDecimal(std::string& out, std::uint64_t value);
std::string FormatDecimal(std::uint64_t value);

// "%u.%u.%u.%u" of the four bytes in wire order; address is the bytes read big-endian.
void AppendIPv4(std::string& out, std::uint32_t address);
std::string FormatIPv4(std::uint32_t address);

// Seconds since 1970-01-01 00:00:00 UTC as "yyyymmddhhnnss" (UTC, 14 characters).
void AppendTimestamp(std::string& out, std::uint32_t unixSeconds);
std::string FormatTimestamp(std::uint32_t unixSeconds);

// The exporter's clock at uptime 0: unix_secs - sys_uptime div 1000, modulo 2^32.
constexpr std::uint32_t BaseTime(std::uint32_t unixSecs, std::uint32_t sysUptimeMs) {
    return unixSecs - sysUptimeMs / 1000;
}
// The time of a record uptime; each division truncates on its own, all modulo 2^32.
constexpr std::uint32_t UptimeToUnixSeconds(std::uint32_t unixSecs, std::uint32_t sysUptimeMs,
                                            std::uint32_t recordUptimeMs) {
    return BaseTime(unixSecs, sysUptimeMs) + recordUptimeMs / 1000;
}

// Two upper-case hexadecimal digits, high nibble first (10 gives "0A").
std::string ByteToHex(std::uint8_t value);
void AppendByteHex(std::string& out, std::uint8_t value);

// Every byte as two upper-case hexadecimal digits, no separators; empty for no bytes.
void AppendHex(std::string& out, std::span<const std::uint8_t> bytes);
std::string FormatHex(std::span<const std::uint8_t> bytes);

// Eight groups of four upper-case hexadecimal digits joined by ":", nothing shortened.
void AppendIPv6Groups(std::string& out, std::span<const std::uint8_t, 16> address);
std::string FormatIPv6Groups(std::span<const std::uint8_t, 16> address);

// Six bytes as upper-case hexadecimal pairs joined by ":".
void AppendMac(std::string& out, std::span<const std::uint8_t, 6> address);
std::string FormatMac(std::span<const std::uint8_t, 6> address);

}  // namespace tallowmere
