/*
 * Turns row text and typed arguments into values that can be compared, and back into text. Parsers
 * return null for input they cannot read instead of a partial value. Calendar times are first
 * gathered into a TCivil and checked for range, then turned into seconds by plain arithmetic for
 * UTC or by LocalSeconds for local time. Addresses of both families share one 16-byte form, so
 * masking and comparing need a single routine, with V4 telling the families apart.
 */
#include "query/QueryValues.h"

#include <arpa/inet.h>

#include <cstdio>
#include <ctime>

#include "decoding/LocalTime.h"

namespace tallowmere {

namespace {

// The length is checked first, so callers may ask about positions past the end of the text and
// simply get false.
bool Digits(std::string_view text, std::size_t from, std::size_t count) {
    if (text.size() < from + count) return false;
    for (std::size_t i = from; i < from + count; ++i)
        if (text[i] < '0' || text[i] > '9') return false;
    return true;
}

// Checks nothing itself: the range must have passed Digits before, or it would read past the end
// or add up other characters.
int Number(std::string_view text, std::size_t from, std::size_t count) {
    int value = 0;
    for (std::size_t i = from; i < from + count; ++i) value = value * 10 + (text[i] - '0');
    return value;
}

// Accepts exactly four decimal parts of one to three digits. Leading zeros do not mean octal, so
// 010 is 10. The parts land in bytes 12 to 15, behind the two 0xFF bytes of the IPv4-mapped form.
std::optional<TQueryAddress> ParseIPv4(std::string_view text) {
    TQueryAddress a;
    a.V4 = true;
    a.Bytes[10] = a.Bytes[11] = 0xFF;
    std::size_t at = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (at >= text.size() || text[at] != '.') return std::nullopt;
            ++at;
        }
        unsigned value = 0;
        std::size_t digits = 0;
        // Stopping at three digits keeps value at 999 or less. A fourth digit is left unread and
        // then fails as a missing dot or as text after the end.
        while (at < text.size() && text[at] >= '0' && text[at] <= '9' && digits < 3) {
            value = value * 10 + static_cast<unsigned>(text[at++] - '0');
            ++digits;
        }
        if (digits == 0 || value > 255) return std::nullopt;
        a.Bytes[12 + part] = static_cast<std::uint8_t>(value);
    }
    if (at != text.size()) return std::nullopt;
    return a;
}

// Days since 1970-01-01 of a proleptic Gregorian date, by eras of 400 years from 0000-03-01.
std::int64_t DaysFromCivil(std::int64_t y, std::int64_t m, std::int64_t d) {
    // January and February count as the end of the year before, which puts a leap day last in its
    // year. For 1970-01-01, y becomes 1969, era 4, yearOfEra 369, dayOfYear 306 and dayOfEra
    // 135080; 4 * 146097 + 135080 - 719468 gives 0.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yearOfEra = y - era * 400;
    const std::int64_t dayOfYear = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

struct TCivil {
    int Year, Month, Day, Hour, Minute, Second;
};

std::int64_t UtcSeconds(const TCivil& c) {
    return DaysFromCivil(c.Year, c.Month, c.Day) * 86400 + c.Hour * 3600 + c.Minute * 60 + c.Second;
}

// Only upper limits are tested for the time of day, since the fields are read from digits and
// cannot be negative. Second 60 admits a leap second, which UtcSeconds counts as the first second
// of the next minute.
bool Valid(const TCivil& c) {
    return c.Month >= 1 && c.Month <= 12 && c.Day >= 1 && c.Day <= 31 && c.Hour <= 23 &&
           c.Minute <= 59 && c.Second <= 60;
}

// "yyyy-mm-dd[( |T)hh:nn[:ss]]" or "yyyymmdd[hhnn[ss]]".
std::optional<TCivil> ParseCivil(std::string_view t) {
    TCivil c{0, 0, 0, 0, 0, 0};
    if (Digits(t, 0, 4) && t.size() >= 10 && t[4] == '-' && Digits(t, 5, 2) && t[7] == '-' &&
        Digits(t, 8, 2)) {
        c = {Number(t, 0, 4), Number(t, 5, 2), Number(t, 8, 2), 0, 0, 0};
        std::string_view rest = t.substr(10);
        if (!rest.empty()) {
            // Once anything follows the date, both hour and minute are required: "2024-01-02 10"
            // is refused. The size test must come before rest[3] is read.
            if ((rest[0] != ' ' && rest[0] != 'T') || !Digits(rest, 1, 2) || rest.size() < 6 ||
                rest[3] != ':' || !Digits(rest, 4, 2))
                return std::nullopt;
            c.Hour = Number(rest, 1, 2);
            c.Minute = Number(rest, 4, 2);
            rest = rest.substr(6);
            if (!rest.empty()) {
                if (rest.size() != 3 || rest[0] != ':' || !Digits(rest, 1, 2)) return std::nullopt;
                c.Second = Number(rest, 1, 2);
            }
        }
    } else if ((t.size() == 8 || t.size() == 12 || t.size() == 14) && Digits(t, 0, t.size())) {
        // The length alone tells the undashed forms apart: 8 digits are a date, 12 add hour and
        // minute, 14 add seconds. Ten digits, a date and an hour, are refused.
        c.Year = Number(t, 0, 4);
        c.Month = Number(t, 4, 2);
        c.Day = Number(t, 6, 2);
        if (t.size() >= 12) c.Hour = Number(t, 8, 2), c.Minute = Number(t, 10, 2);
        if (t.size() == 14) c.Second = Number(t, 12, 2);
    } else {
        return std::nullopt;
    }
    if (!Valid(c)) return std::nullopt;
    return c;
}

std::string FormatTm(const std::tm& tm) {
    char text[80];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return text;
}

}  // namespace

TQueryAddress TQueryAddress::Masked(int bits) const {
    TQueryAddress m = *this;
    const int first = V4 ? 96 + bits : bits;
    for (int i = 0; i < 16; ++i) {
        const int keep = first - i * 8;
        if (keep >= 8) continue;
        m.Bytes[i] &= keep <= 0 ? 0 : static_cast<std::uint8_t>(0xFF00 >> keep);
    }
    return m;
}

// Both sides are masked, so the network may carry host bits. Addresses of different families never
// match, not even with 0 bits.
bool TQueryAddress::Within(const TQueryAddress& network, int bits) const {
    return V4 == network.V4 && Masked(bits).Bytes == network.Masked(bits).Bytes;
}

std::string TQueryAddress::Text() const {
    char text[INET6_ADDRSTRLEN];
    if (V4) {
        std::snprintf(text, sizeof text, "%u.%u.%u.%u", Bytes[12], Bytes[13], Bytes[14], Bytes[15]);
        return text;
    }
    return inet_ntop(AF_INET6, Bytes.data(), text, sizeof text) ? text : "";
}

std::optional<TQueryAddress> ParseQueryAddress(std::string_view text) {
    // A colon decides the family. An address typed in the IPv4-mapped notation therefore keeps V4
    // false and does not equal the same address in dotted form.
    if (text.find(':') == std::string_view::npos) return ParseIPv4(text);
    // inet_pton needs a terminated string, which a view does not promise; the limit leaves room
    // for the zero in the copy.
    if (text.size() >= INET6_ADDRSTRLEN) return std::nullopt;
    char zero[INET6_ADDRSTRLEN] = {};
    text.copy(zero, text.size());
    TQueryAddress a;
    if (inet_pton(AF_INET6, zero, a.Bytes.data()) != 1) return std::nullopt;
    return a;
}

std::optional<std::uint64_t> ParseDecimal(std::string_view text) {
    if (text.empty() || text.size() > 20) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const std::uint64_t next = value * 10 + static_cast<std::uint64_t>(c - '0');
        // Dividing back reveals a wrap. For 18446744073709551616 the last step wraps to 0, and 0 /
        // 10 is not the value before it, so the result is null.
        if (next / 10 != value) return std::nullopt;
        value = next;
    }
    return value;
}

std::optional<std::uint64_t> ParseHex(std::string_view text) {
    // Sixteen hexadecimal digits fill 64 bits exactly, so the shifts below cannot lose any.
    if (text.empty() || text.size() > 16) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else
            return std::nullopt;
        value = value << 4 | static_cast<std::uint64_t>(digit);
    }
    return value;
}

std::optional<std::uint64_t> ParseNumber(std::string_view text) {
    // A bare "0x" goes on to ParseDecimal, which refuses it at the x.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        return ParseHex(text.substr(2));
    return ParseDecimal(text);
}

std::optional<std::int64_t> ParseRowTime(std::string_view text) {
    if (!Digits(text, 0, 14)) return std::nullopt;
    const TCivil c{Number(text, 0, 4), Number(text, 4, 2),  Number(text, 6, 2),
                   Number(text, 8, 2), Number(text, 10, 2), Number(text, 12, 2)};
    if (!Valid(c)) return std::nullopt;
    return UtcSeconds(c);
}

std::string FormatUtcTime(std::int64_t seconds) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    return FormatTm(tm);
}

std::string FormatLocalTime(std::int64_t seconds) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    localtime_r(&t, &tm);
    return FormatTm(tm);
}

std::optional<std::int64_t> ParseDuration(std::string_view text) {
    if (text.size() < 2) return std::nullopt;
    const auto count = ParseDecimal(text.substr(0, text.size() - 1));
    // The cap applies to the count before its unit: at most 3153600000, which still fits a 32-bit
    // unsigned. Even in weeks the product is about 1.9e15, far inside 64 bits.
    if (!count || *count > 100U * 365 * 86400) return std::nullopt;
    const auto n = static_cast<std::int64_t>(*count);
    switch (text.back()) {
        case 's':
            return n;
        case 'm':
            return n * 60;
        case 'h':
            return n * 3600;
        case 'd':
            return n * 86400;
        case 'w':
            return n * 7 * 86400;
        default:
            return std::nullopt;
    }
}

std::optional<std::int64_t> ParseTimeArgument(std::string_view text, std::int64_t now,
                                              std::string& error) {
    // Durations can be tried first because they end in a unit letter, while a time ends in a
    // digit, Z or UTC.
    if (const auto ago = ParseDuration(text)) return now - *ago;
    bool utc = false;
    std::string_view t = text;
    if (t.ends_with(" UTC")) {
        utc = true;
        t.remove_suffix(4);
    } else if (t.ends_with('Z')) {
        utc = true;
        t.remove_suffix(1);
    }
    const auto c = ParseCivil(t);
    if (!c) {
        error = "not a time: \"" + std::string(text) +
                "\" (yyyy-mm-dd hh:nn[:ss] in local time, with Z or UTC after it for UTC, "
                "or a duration before now such as 1h)";
        return std::nullopt;
    }
    if (utc) return UtcSeconds(*c);
    return LocalSeconds(c->Year, c->Month, c->Day, c->Hour, c->Minute, c->Second, now);
}

}  // namespace tallowmere
