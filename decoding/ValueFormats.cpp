#include "decoding/ValueFormats.h"

#include <array>

namespace tallowmere {
namespace {

constexpr char HexDigits[] = "0123456789ABCDEF";

// "00" to "99", so that two digits cost one table read.
constexpr std::array<char, 200> MakeDigitPairs() {
    std::array<char, 200> pairs{};
    for (int i = 0; i < 100; ++i) {
        pairs[2 * i] = static_cast<char>('0' + i / 10);
        pairs[2 * i + 1] = static_cast<char>('0' + i % 10);
    }
    return pairs;
}
constexpr std::array<char, 200> DigitPairs = MakeDigitPairs();

// Writes value backwards ending at end; returns the first character written.
char* WriteDecimal(char* end, std::uint64_t value) {
    while (value >= 100) {
        const auto pair = static_cast<unsigned>(value % 100) * 2;
        value /= 100;
        *--end = DigitPairs[pair + 1];
        *--end = DigitPairs[pair];
    }
    if (value >= 10) {
        const auto pair = static_cast<unsigned>(value) * 2;
        *--end = DigitPairs[pair + 1];
        *--end = DigitPairs[pair];
    } else {
        *--end = static_cast<char>('0' + value);
    }
    return end;
}

char* WriteTwo(char* p, unsigned value) {
    p[0] = DigitPairs[value * 2];
    p[1] = DigitPairs[value * 2 + 1];
    return p + 2;
}

}  // namespace

void AppendDecimal(std::string& out, std::uint64_t value) {
    char buffer[20];
    char* const end = buffer + sizeof buffer;
    const char* first = WriteDecimal(end, value);
    out.append(first, static_cast<std::size_t>(end - first));
}

std::string FormatDecimal(std::uint64_t value) {
    std::string out;
    AppendDecimal(out, value);
    return out;
}

void AppendIPv4(std::string& out, std::uint32_t address) {
    char buffer[15];
    char* p = buffer + sizeof buffer;
    for (int i = 0; i < 4; ++i) {
        if (i > 0) *--p = '.';
        p = WriteDecimal(p, address & 0xFF);
        address >>= 8;
    }
    out.append(p, static_cast<std::size_t>(buffer + sizeof buffer - p));
}

std::string FormatIPv4(std::uint32_t address) {
    std::string out;
    AppendIPv4(out, address);
    return out;
}

// Calendar date of a day count since 1970-01-01 in the proleptic Gregorian calendar, by eras
// of 400 years (146,097 days) counted from 0000-03-01, so that leap days end a year.
void AppendTimestamp(std::string& out, std::uint32_t unixSeconds) {
    const std::uint32_t days = unixSeconds / 86400;
    const std::uint32_t secondsOfDay = unixSeconds % 86400;
    const std::uint32_t z = days + 719468;  // days since 0000-03-01
    const std::uint32_t era = z / 146097;
    const std::uint32_t dayOfEra = z - era * 146097;
    const std::uint32_t yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const std::uint32_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const std::uint32_t mp = (5 * dayOfYear + 2) / 153;
    const std::uint32_t day = dayOfYear - (153 * mp + 2) / 5 + 1;
    const std::uint32_t month = mp < 10 ? mp + 3 : mp - 9;
    const std::uint32_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);

    char buffer[14];
    char* p = WriteTwo(buffer, year / 100);
    p = WriteTwo(p, year % 100);
    p = WriteTwo(p, month);
    p = WriteTwo(p, day);
    p = WriteTwo(p, secondsOfDay / 3600);
    p = WriteTwo(p, secondsOfDay / 60 % 60);
    WriteTwo(p, secondsOfDay % 60);
    out.append(buffer, sizeof buffer);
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

void AppendHex(std::string& out, std::span<const std::uint8_t> bytes) {
    const std::size_t start = out.size();
    out.resize(start + 2 * bytes.size());
    char* p = out.data() + start;
    for (std::uint8_t b : bytes) {
        *p++ = HexDigits[b >> 4];
        *p++ = HexDigits[b & 0x0F];
    }
}

std::string FormatHex(std::span<const std::uint8_t> bytes) {
    std::string out;
    AppendHex(out, bytes);
    return out;
}

void AppendIPv6Groups(std::string& out, std::span<const std::uint8_t, 16> address) {
    char buffer[39];
    char* p = buffer;
    for (int i = 0; i < 16; ++i) {
        if (i > 0 && i % 2 == 0) *p++ = ':';
        *p++ = HexDigits[address[i] >> 4];
        *p++ = HexDigits[address[i] & 0x0F];
    }
    out.append(buffer, sizeof buffer);
}

std::string FormatIPv6Groups(std::span<const std::uint8_t, 16> address) {
    std::string out;
    AppendIPv6Groups(out, address);
    return out;
}

void AppendMac(std::string& out, std::span<const std::uint8_t, 6> address) {
    char buffer[17];
    char* p = buffer;
    for (int i = 0; i < 6; ++i) {
        if (i > 0) *p++ = ':';
        *p++ = HexDigits[address[i] >> 4];
        *p++ = HexDigits[address[i] & 0x0F];
    }
    out.append(buffer, sizeof buffer);
}

std::string FormatMac(std::span<const std::uint8_t, 6> address) {
    std::string out;
    AppendMac(out, address);
    return out;
}

}  // namespace tallowmere
