// The text forms of flow values shared by every decoder: unsigned decimal, dotted IPv4, UTC
// timestamps "yyyymmddhhnnss" from exporter uptimes, hexadecimal, IPv6 groups and MAC
// addresses. Written by hand into the caller's buffer: these run once per field of every row.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>

namespace tallowmere {

// Writers into a caller's buffer, for rows built in place: each returns the characters written
// (at most 20, 3, 15, 14, two per byte, 39 and 17 in turn). The buffer must hold WriteSlack
// bytes past the longest text: the decimal, address and timestamp writers store whole words, and
// the bytes past the text they return are left for the next value to overwrite.
inline constexpr std::size_t WriteSlack = 16;
inline std::size_t WriteDecimalTo(char* out, std::uint64_t value);
inline std::size_t WriteByteDecimalTo(char* out, std::uint8_t value);  // the same, cheaper
inline std::size_t WriteIPv4To(char* out, std::uint32_t address);
inline std::size_t WriteTimestampTo(char* out, std::uint32_t unixSeconds);
std::size_t WriteHexTo(char* out, std::span<const std::uint8_t> bytes);
std::size_t WriteIPv6GroupsTo(char* out, std::span<const std::uint8_t, 16> address);
std::size_t WriteMacTo(char* out, std::span<const std::uint8_t, 6> address);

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

// The writers run for nearly every value of every row: defined here so that they inline. The
// decimal and address writers take no branch on the number of digits, since the values of real
// traffic make such branches unpredictable.
namespace detail {

static_assert(std::endian::native == std::endian::little,
              "texts are built in words, first character in the lowest byte");

// "00" to "99", so that two digits cost one table read.
inline constexpr char DigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// The two digits of value (below 100) as a word, first digit in the lowest byte.
inline std::uint64_t DigitPair(std::uint32_t value) {
    std::uint16_t pair;
    std::memcpy(&pair, DigitPairs + 2 * value, 2);
    return pair;
}

inline char* WriteTwoDigits(char* p, unsigned value) {
    p[0] = DigitPairs[value * 2];
    p[1] = DigitPairs[value * 2 + 1];
    return p + 2;
}

// The eight digits of value (below 100,000,000) with leading zeros, one per byte of the word
// (first digit lowest), as numbers 0 to 9: split in halves of four digits, then each half in
// two, then each quarter in two, every lane at once, by multiplications that divide exactly in
// their ranges (x * 10486 >> 20 is x / 100 below 10,000; x * 103 >> 10 is x / 10 below 100).
inline std::uint64_t EightDigitValues(std::uint32_t value) {
    const std::uint64_t halves = value / 10000 | std::uint64_t{value % 10000} << 32;
    const std::uint64_t hundreds = (halves * 10486 >> 20) & 0x0000007F0000007FULL;
    const std::uint64_t quarters = hundreds | (halves - 100 * hundreds) << 16;
    const std::uint64_t tens = (quarters * 103 >> 10) & 0x000F000F000F000FULL;
    return tens | (quarters - 10 * tens) << 8;
}

inline constexpr std::uint64_t AsciiZeros = 0x3030303030303030ULL;

// Writes value (below 100,000,000) without leading zeros, 8 bytes stored; returns its digits.
inline std::size_t WriteBelow1e8(char* out, std::uint32_t value) {
    const std::uint64_t digits = EightDigitValues(value);
    // Leading zeros are the zero bytes at the low end; the last digit always counts.
    const unsigned zeros = static_cast<unsigned>(std::countr_zero(digits | 1ULL << 56)) / 8;
    const std::uint64_t text = (digits + AsciiZeros) >> (8 * zeros);
    std::memcpy(out, &text, 8);
    return 8 - zeros;
}

// Writes value (below 65,536) without leading zeros, 8 bytes stored; returns its digits. Five
// digits with their zeros take two table reads, cheaper than the eight of WriteBelow1e8.
inline std::size_t WriteBelow65536(char* out, std::uint32_t value) {
    const std::uint32_t low = value % 10000;
    const std::uint64_t digits =
        ('0' + value / 10000) | DigitPair(low / 100) << 8 | DigitPair(low % 100) << 24;
    const unsigned zeros = (value < 10000) + (value < 1000) + (value < 100) + (value < 10);
    const std::uint64_t text = digits >> (8 * zeros);
    std::memcpy(out, &text, 8);
    return 5 - zeros;
}

// The decimal text of every byte value followed by a dot, and its length with the dot.
struct TByteText {
    char Text[4];
    std::uint32_t Length;
};

constexpr std::array<TByteText, 256> MakeByteTexts() {
    std::array<TByteText, 256> texts{};
    for (unsigned v = 0; v < 256; ++v) {
        TByteText& t = texts[v];
        unsigned n = 0;
        if (v >= 100) t.Text[n++] = static_cast<char>('0' + v / 100);
        if (v >= 10) t.Text[n++] = static_cast<char>('0' + v / 10 % 10);
        t.Text[n++] = static_cast<char>('0' + v % 10);
        t.Text[n++] = '.';
        t.Length = n;
    }
    return texts;
}
inline constexpr std::array<TByteText, 256> ByteTexts = MakeByteTexts();

// Writes the byte's digits and a dot (4 bytes stored); returns the length with the dot.
inline std::size_t WriteByteAndDot(char* out, std::uint8_t value) {
    const TByteText& t = ByteTexts[value];
    std::memcpy(out, t.Text, 4);
    return t.Length;
}

std::size_t WriteDecimal64To(char* out, std::uint64_t value);

// "hhnn" of every minute of a day, first character in the lowest byte.
constexpr std::array<std::uint32_t, 1440> MakeMinuteOfDayTexts() {
    std::array<std::uint32_t, 1440> texts{};
    for (std::uint32_t m = 0; m < 1440; ++m) {
        const std::uint32_t h = m / 60, n = m % 60;
        texts[m] =
            ('0' + h / 10) | ('0' + h % 10) << 8 | ('0' + n / 10) << 16 | ('0' + n % 10) << 24;
    }
    return texts;
}
inline constexpr std::array<std::uint32_t, 1440> MinuteOfDayTexts = MakeMinuteOfDayTexts();

// The texts "yyyymmdd" of the two days a thread wrote last, in the slots of even and odd days:
// a datagram's records mostly start within the hour before it and end within its minutes, so
// nearly every time is of a day written before (and flows that start before midnight and end
// after it do not work out both dates again and again). The time of day is worked out for each
// time: exporters' clocks differ, and a cache of minutes missed for most datagrams.
struct TDateText {
    std::uint32_t Day = 0xFFFFFFFF;  // none: days of 32-bit seconds stay below 2^17
    char Text[8];
};
[[gnu::tls_model("initial-exec")]] inline constinit thread_local TDateText DateTexts[2]{};
// Writes the date of the day (since 1970-01-01) into its slot.
void WriteDateText(TDateText& slot, std::uint32_t day);

}  // namespace detail

inline std::size_t WriteDecimalTo(char* out, std::uint64_t value) {
    if (value > 0xFFFFFFFFu) return detail::WriteDecimal64To(out, value);
    const auto v = static_cast<std::uint32_t>(value);
    if (v < 65536) return detail::WriteBelow65536(out, v);
    if (v < 100000000) return detail::WriteBelow1e8(out, v);
    // Nine or ten digits: the first one or two, then eight with their zeros.
    const std::size_t head =
        detail::WriteByteAndDot(out, static_cast<std::uint8_t>(v / 100000000)) - 1;
    const std::uint64_t text = detail::EightDigitValues(v % 100000000) + detail::AsciiZeros;
    std::memcpy(out + head, &text, 8);
    return head + 8;
}

inline std::size_t WriteByteDecimalTo(char* out, std::uint8_t value) {
    return detail::WriteByteAndDot(out, value) - 1;
}

inline std::size_t WriteTimestampTo(char* out, std::uint32_t unixSeconds) {
    const std::uint32_t day = unixSeconds / 86400;
    detail::TDateText& date = detail::DateTexts[day & 1];
    if (date.Day != day) detail::WriteDateText(date, day);
    std::memcpy(out, date.Text, 8);
    // "hhnn" of the minute of the day from a table, then the seconds' two digits.
    const std::uint32_t second = unixSeconds - day * 86400;
    const std::uint32_t minute = second / 60;
    const std::uint64_t time =
        detail::MinuteOfDayTexts[minute] | detail::DigitPair(second - minute * 60) << 32;
    std::memcpy(out + 8, &time, 8);
    return 14;
}

inline std::size_t WriteIPv4To(char* out, std::uint32_t address) {
    std::size_t n = detail::WriteByteAndDot(out, static_cast<std::uint8_t>(address >> 24));
    n += detail::WriteByteAndDot(out + n, static_cast<std::uint8_t>(address >> 16));
    n += detail::WriteByteAndDot(out + n, static_cast<std::uint8_t>(address >> 8));
    n += detail::WriteByteAndDot(out + n, static_cast<std::uint8_t>(address));
    return n - 1;  // the last dot is not part of the text
}

}  // namespace tallowmere
