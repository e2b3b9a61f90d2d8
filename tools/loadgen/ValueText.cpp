#include "tools/loadgen/ValueText.h"

#include <cstdio>

namespace tallowmere::loadgen {

namespace {

constexpr char HexDigits[] = "0123456789ABCDEF";

void AppendHexByte(std::string& out, std::uint8_t b) {
    out.push_back(HexDigits[b >> 4]);
    out.push_back(HexDigits[b & 15]);
}

// Days since 1970-01-01 to a civil date (proleptic Gregorian), after H. Hinnant's algorithm.
void CivilFromDays(std::int64_t z, int& y, unsigned& m, unsigned& d) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y = static_cast<int>(yoe + era * 400 + (m <= 2 ? 1 : 0));
}

}  // namespace

std::string DecimalText(std::uint64_t v) {
    return std::to_string(v);
}

std::string Ipv4Text(std::span<const std::uint8_t, 4> b) {
    return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." +
           std::to_string(b[3]);
}

std::string Ipv6Text(std::span<const std::uint8_t, 16> b) {
    std::string out;
    for (int i = 0; i < 16; ++i) {
        if (i > 0 && i % 2 == 0) out.push_back(':');
        AppendHexByte(out, b[i]);
    }
    return out;
}

std::string MacText(std::span<const std::uint8_t, 6> b) {
    std::string out;
    for (int i = 0; i < 6; ++i) {
        if (i > 0) out.push_back(':');
        AppendHexByte(out, b[i]);
    }
    return out;
}

std::string HexText(std::span<const std::uint8_t> bytes) {
    std::string out;
    for (auto b : bytes) AppendHexByte(out, b);
    return out;
}

std::string TimestampText(std::uint32_t seconds) {
    int y = 0;
    unsigned mo = 0, d = 0;
    CivilFromDays(seconds / 86400, y, mo, d);
    const unsigned rest = seconds % 86400;
    char text[32];
    std::snprintf(text, sizeof text, "%04d%02u%02u%02u%02u%02u", y, mo, d, rest / 3600,
                  rest / 60 % 60, rest % 60);
    return text;
}

std::uint32_t UptimeSeconds(std::uint32_t unixSecs, std::uint32_t sysUptimeMs,
                            std::uint32_t recordUptimeMs) {
    return unixSecs - sysUptimeMs / 1000 + recordUptimeMs / 1000;
}

}  // namespace tallowmere::loadgen
