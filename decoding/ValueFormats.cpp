#include "decoding/ValueFormats.h"

#include <array>
#include <cstring>

#include "decoding/CivilDate.h"
#include "text/Hex.h"

namespace tallowmere {
namespace {

char* WriteTwo(char* p, unsigned value) {
    return detail::WriteTwoDigits(p, value);
}

}  // namespace

std::size_t detail::WriteDecimal64To(char* out, std::uint64_t value) {
    // Values past 32 bits (ten to twenty digits, as 64-bit counters give): the last eight digits
    // and the eight before them with their zeros, each group in one word, after what is left.
    const std::uint64_t high = value / 100000000;
    const auto low = static_cast<std::uint32_t>(value % 100000000);
    std::size_t n;
    if (high < 100000000) {
        n = WriteBelow1e8(out, static_cast<std::uint32_t>(high));
    } else {
        n = WriteBelow1e8(out, static_cast<std::uint32_t>(high / 100000000));
        const std::uint64_t middle =
            EightDigitValues(static_cast<std::uint32_t>(high % 100000000)) + AsciiZeros;
        std::memcpy(out + n, &middle, 8);
        n += 8;
    }
    const std::uint64_t last = EightDigitValues(low) + AsciiZeros;
    std::memcpy(out + n, &last, 8);
    return n + 8;
}

void AppendDecimal(std::string& out, std::uint64_t value) {
    char buffer[20 + WriteSlack];
    out.append(buffer, WriteDecimalTo(buffer, value));
}

std::string FormatDecimal(std::uint64_t value) {
    std::string out;
    AppendDecimal(out, value);
    return out;
}

void AppendIPv4(std::string& out, std::uint32_t address) {
    char buffer[15 + WriteSlack];
    out.append(buffer, WriteIPv4To(buffer, address));
}

std::string FormatIPv4(std::uint32_t address) {
    std::string out;
    AppendIPv4(out, address);
    return out;
}

namespace {

// "yyyymmdd" of a day count since 1970-01-01.
void WriteDate(char* out, std::uint32_t days) {
    const auto [year, month, day] = CivilDate(days);
    char* p = WriteTwo(out, year / 100);
    p = WriteTwo(p, year % 100);
    p = WriteTwo(p, month);
    WriteTwo(p, day);
}

}  // namespace

void detail::WriteDateText(TDateText& slot, std::uint32_t day) {
    WriteDate(slot.Text, day);
    slot.Day = day;
}

void AppendTimestamp(std::string& out, std::uint32_t unixSeconds) {
    char buffer[14 + WriteSlack];
    out.append(buffer, WriteTimestampTo(buffer, unixSeconds));
}

std::string FormatTimestamp(std::uint32_t unixSeconds) {
    std::string out;
    AppendTimestamp(out, unixSeconds);
    return out;
}

void AppendByteHex(std::string& out, std::uint8_t value) {
    const char pair[2] = {HexDigits[value >> 4], HexDigits[value & 0x0F]};
    out.append(pair, 2);
}

std::string ByteToHex(std::uint8_t value) {
    std::string out;
    AppendByteHex(out, value);
    return out;
}

std::size_t WriteHexTo(char* out, std::span<const std::uint8_t> bytes) {
    char* p = out;
    for (std::uint8_t b : bytes) {
        *p++ = HexDigits[b >> 4];
        *p++ = HexDigits[b & 0x0F];
    }
    return 2 * bytes.size();
}

void AppendHex(std::string& out, std::span<const std::uint8_t> bytes) {
    const std::size_t start = out.size();
    out.resize(start + 2 * bytes.size());
    WriteHexTo(out.data() + start, bytes);
}

std::string FormatHex(std::span<const std::uint8_t> bytes) {
    std::string out;
    AppendHex(out, bytes);
    return out;
}

std::size_t WriteIPv6GroupsTo(char* out, std::span<const std::uint8_t, 16> address) {
    char* p = out;
    for (int i = 0; i < 16; ++i) {
        if (i > 0 && i % 2 == 0) *p++ = ':';
        *p++ = HexDigits[address[i] >> 4];
        *p++ = HexDigits[address[i] & 0x0F];
    }
    return static_cast<std::size_t>(p - out);
}

void AppendIPv6Groups(std::string& out, std::span<const std::uint8_t, 16> address) {
    char buffer[39];
    out.append(buffer, WriteIPv6GroupsTo(buffer, address));
}

std::string FormatIPv6Groups(std::span<const std::uint8_t, 16> address) {
    std::string out;
    AppendIPv6Groups(out, address);
    return out;
}

std::size_t WriteMacTo(char* out, std::span<const std::uint8_t, 6> address) {
    char* p = out;
    for (int i = 0; i < 6; ++i) {
        if (i > 0) *p++ = ':';
        *p++ = HexDigits[address[i] >> 4];
        *p++ = HexDigits[address[i] & 0x0F];
    }
    return static_cast<std::size_t>(p - out);
}

void AppendMac(std::string& out, std::span<const std::uint8_t, 6> address) {
    char buffer[17];
    out.append(buffer, WriteMacTo(buffer, address));
}

std::string FormatMac(std::span<const std::uint8_t, 6> address) {
    std::string out;
    AppendMac(out, address);
    return out;
}

}  // namespace tallowmere
