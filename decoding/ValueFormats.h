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
// (at most 20, 15, 14 and two per byte in turn).
inline std::size_t WriteDecimalTo(char* out, std::uint64_t value);
inline std::size_t WriteIPv4To(char* out, std::uint32_t address);
std::size_t WriteTimestampTo(char* out, std::uint32_t unixSeconds);
std::size_t WriteHexTo(char* out, std::span<const std::uint8_t> bytes);

// Writers over a string's value, for rows filled again in place: the text is written straight
// into the string, which changes its length only when the text's differs; every such text fits
// the string's inline storage, so no memory is taken.
inline void SetDecimal(std::string& value, std::uint32_t number);
inline void SetIPv4(std::string& value, std::uint32_t address);
inline void SetTimestamp(std::string& value, std::uint32_t unixSeconds);
inline void SetHex(std::string& value, std::span<const std::uint8_t> bytes);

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

// The writers run for nearly every value of every row: defined here so that they inline.
namespace detail {

// "00" to "99", so that two digits cost one table read.
inline constexpr char DigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

inline char* WriteTwoDigits(char* p, unsigned value) {
    p[0] = DigitPairs[value * 2];
    p[1] = DigitPairs[value * 2 + 1];
    return p + 2;
}

inline unsigned DecimalDigits(std::uint32_t value) {
    if (value < 10) return 1;
    if (value < 100) return 2;
    if (value < 1000) return 3;
    if (value < 10000) return 4;
    if (value < 100000) return 5;
    if (value < 1000000) return 6;
    if (value < 10000000) return 7;
    if (value < 100000000) return 8;
    if (value < 1000000000) return 9;
    return 10;
}

// Writes value so that its last digit lands just before end.
inline void WriteDecimal32(char* end, std::uint32_t value) {
    while (value >= 100) {
        const unsigned pair = value % 100;
        value /= 100;
        end -= 2;
        WriteTwoDigits(end, pair);
    }
    if (value >= 10)
        WriteTwoDigits(end - 2, value);
    else
        end[-1] = static_cast<char>('0' + value);
}

std::size_t WriteDecimal64To(char* out, std::uint64_t value);

}  // namespace detail

inline std::size_t WriteDecimalTo(char* out, std::uint64_t value) {
    if (value > 0xFFFFFFFFu) return detail::WriteDecimal64To(out, value);
    const auto v = static_cast<std::uint32_t>(value);
    const unsigned digits = detail::DecimalDigits(v);
    detail::WriteDecimal32(out + digits, v);
    return digits;
}

inline std::size_t WriteIPv4To(char* out, std::uint32_t address) {
    char* p = out;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const unsigned byte = (address >> shift) & 0xFF;
        if (byte >= 100) {
            *p++ = static_cast<char>('0' + byte / 100);
            p = detail::WriteTwoDigits(p, byte % 100);
        } else if (byte >= 10) {
            p = detail::WriteTwoDigits(p, byte);
        } else {
            *p++ = static_cast<char>('0' + byte);
        }
        if (shift > 0) *p++ = '.';
    }
    return static_cast<std::size_t>(p - out);
}

namespace detail {

// The string sized to length characters, and where to write them.
inline char* SizedText(std::string& value, std::size_t length) {
    if (value.size() != length) value.resize(length);
    return value.data();
}

inline std::size_t IPv4Length(std::uint32_t address) {
    std::size_t length = 7;  // a digit per byte and three dots
    for (int shift = 24; shift >= 0; shift -= 8) {
        const unsigned byte = (address >> shift) & 0xFF;
        length += (byte >= 10 ? 1 : 0) + (byte >= 100 ? 1 : 0);
    }
    return length;
}

}  // namespace detail

inline void SetDecimal(std::string& value, std::uint32_t number) {
    const unsigned digits = detail::DecimalDigits(number);
    detail::WriteDecimal32(detail::SizedText(value, digits) + digits, number);
}

inline void SetIPv4(std::string& value, std::uint32_t address) {
    WriteIPv4To(detail::SizedText(value, detail::IPv4Length(address)), address);
}

inline void SetTimestamp(std::string& value, std::uint32_t unixSeconds) {
    WriteTimestampTo(detail::SizedText(value, 14), unixSeconds);
}

inline void SetHex(std::string& value, std::span<const std::uint8_t> bytes) {
    WriteHexTo(detail::SizedText(value, 2 * bytes.size()), bytes);
}

}  // namespace tallowmere
