#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "decoding/ValueFormats.h"

namespace tallowmere {
namespace {

TEST(ValueFormats, DecimalIsUnsignedWithoutFill) {
    const std::pair<std::uint64_t, const char*> cases[] = {
        {0, "0"},
        {7, "7"},
        {10, "10"},
        {99, "99"},
        {100, "100"},
        {65535, "65535"},
        {4294967295u, "4294967295"},
        {18446744073709551615ull, "18446744073709551615"},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(FormatDecimal(value), text) << value;
}

// The decimal writers store whole words: every length and every boundary between lengths gives
// the library's text, and nothing is stored past the text's room and WriteSlack.
TEST(ValueFormats, DecimalWritersAgreeWithToStringAndStayInTheirRoom) {
    std::vector<std::uint64_t> values;
    for (std::uint64_t v = 0; v < 100000; ++v) values.push_back(v);
    for (std::uint64_t power = 10; power <= 10000000000000000000ull; power *= 10) {
        for (std::uint64_t v : {power - 1, power, power + 1}) values.push_back(v);
        if (power > 1000000000000000000ull) break;
    }
    for (std::uint64_t v = 0; v <= 0xFFFFFFFFull; v += 104729 * 7) values.push_back(v);
    values.push_back(0xFFFFFFFFull);
    values.push_back(0x100000000ull);
    values.push_back(18446744073709551615ull);
    constexpr char Guard = '#';
    for (const std::uint64_t v : values) {
        const std::string expected = std::to_string(v);
        char out[20 + WriteSlack + 4];
        std::fill(std::begin(out), std::end(out), Guard);
        const std::size_t n = WriteDecimalTo(out, v);
        ASSERT_EQ(std::string(out, n), expected) << v;
        for (std::size_t i = 20 + WriteSlack; i < sizeof out; ++i) ASSERT_EQ(out[i], Guard) << v;
        if (v <= 255) {
            char byte[3 + WriteSlack];
            ASSERT_EQ(std::string(byte, WriteByteDecimalTo(byte, static_cast<std::uint8_t>(v))),
                      expected);
        }
    }
}

TEST(ValueFormats, IPv4GivesEveryByteValueInEveryPosition) {
    for (int position = 0; position < 4; ++position) {
        for (unsigned byte = 0; byte < 256; ++byte) {
            const std::uint32_t address = 0x01020304u & ~(0xFFu << (24 - 8 * position));
            const std::uint32_t value = address | byte << (24 - 8 * position);
            char expected[16];
            std::snprintf(expected, sizeof expected, "%u.%u.%u.%u", value >> 24, value >> 16 & 0xFF,
                          value >> 8 & 0xFF, value & 0xFF);
            ASSERT_EQ(FormatIPv4(value), expected);
        }
    }
}

TEST(ValueFormats, AppendAddsToWhatIsThere) {
    std::string out = "x=";
    AppendDecimal(out, 42);
    AppendIPv4(out, 0x0A000001);
    EXPECT_EQ(out, "x=4210.0.0.1");
}

TEST(ValueFormats, IPv4IsDottedInWireOrder) {
    const std::pair<std::uint32_t, const char*> cases[] = {
        {0xC0A801FE, "192.168.1.254"},
        {0x0A000001, "10.0.0.1"},
        {0x00000000, "0.0.0.0"},
        {0xFFFFFFFF, "255.255.255.255"},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(FormatIPv4(value), text);
}

TEST(ValueFormats, TimestampsAreUtc) {
    const std::pair<std::uint32_t, const char*> cases[] = {
        {0, "19700101000000"},
        {1699999999, "20231114221319"},
        {4294967292u, "21060207062812"},  // 2^32 - 4
        {4294967295u, "21060207062815"},
        {951782400, "20000229000000"},  // leap day of a century divisible by 400
        {1709164800, "20240229000000"},
        {1709251199, "20240229235959"},
        {4107542400u, "21000301000000"},  // 2100 is no leap year
        {946684799, "19991231235959"},
    };
    for (const auto& [seconds, text] : cases) EXPECT_EQ(FormatTimestamp(seconds), text) << seconds;
}

// The hand-written calendar agrees with the C library's over the whole 32-bit range.
TEST(ValueFormats, TimestampsAgreeWithGmtime) {
    for (std::uint64_t s = 0; s <= 0xFFFFFFFFull; s += 86399 * 37 + 12345) {
        const std::time_t t = static_cast<std::time_t>(s);
        std::tm tm{};
        gmtime_r(&t, &tm);
        char expected[32];
        std::strftime(expected, sizeof expected, "%Y%m%d%H%M%S", &tm);
        ASSERT_EQ(FormatTimestamp(static_cast<std::uint32_t>(s)), expected) << s;
    }
}

// A thread keeps the dates of the days it wrote last, in two places: seconds of minutes and days
// that take the same place, in turn, on a thread that has written none yet (the last second of
// the range first), each get their own text.
TEST(ValueFormats, TimestampsOfMinutesSharingTheirPlaceKeepTheirOwnTexts) {
    const auto gm = [](std::uint32_t s) {
        const std::time_t t = s;
        std::tm tm{};
        gmtime_r(&t, &tm);
        char text[32];
        std::strftime(text, sizeof text, "%Y%m%d%H%M%S", &tm);
        return std::string(text);
    };
    std::vector<std::uint32_t> seconds = {0xFFFFFFFFu, 0xFFFFFFC4u, 0, 59, 60, 3840, 3899};
    for (std::uint32_t k = 0; k < 200; ++k) {
        seconds.push_back(1700000000u + 3840 * (k % 3) + k % 61);  // three minutes of one place
        seconds.push_back(1700000000u + 86400 * (k % 4) + k % 7);  // days apart, the same place
    }
    std::vector<std::string> texts;
    std::thread([&] {
        for (std::uint32_t s : seconds) texts.push_back(FormatTimestamp(s));
    }).join();
    ASSERT_EQ(texts.size(), seconds.size());
    for (std::size_t i = 0; i < seconds.size(); ++i) EXPECT_EQ(texts[i], gm(seconds[i])) << i;
}

TEST(ValueFormats, UptimeRuleTruncatesEachDivisionAndWraps) {
    struct Case {
        std::uint32_t unixSecs, sysUptime, recordUptime, seconds;
    };
    const Case cases[] = {
        {1700000000, 86400500, 86399999, 1699999999},
        {0, 5000, 1000, 4294967292u},
        {1000, 1001, 999, 999},  // 1001 div 1000 = 1, 999 div 1000 = 0
    };
    for (const Case& c : cases)
        EXPECT_EQ(UptimeToUnixSeconds(c.unixSecs, c.sysUptime, c.recordUptime), c.seconds);
}

TEST(ValueFormats, HexIsUpperCaseTwoDigitsPerByte) {
    EXPECT_EQ(ByteToHex(255), "FF");
    EXPECT_EQ(ByteToHex(10), "0A");
    EXPECT_EQ(ByteToHex(0), "00");
    const std::uint8_t bytes[] = {0x03, 0x01, 0xAB};
    EXPECT_EQ(FormatHex(bytes), "0301AB");
    EXPECT_EQ(FormatHex({}), "");
}

TEST(ValueFormats, IPv6AndMacKeepEveryDigit) {
    const std::array<std::uint8_t, 16> v6 = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0,
                                             0,    0,    0,    0,    0, 0, 0, 1};
    EXPECT_EQ(FormatIPv6Groups(v6), "2001:0DB8:0000:0000:0000:0000:0000:0001");
    const std::array<std::uint8_t, 6> mac = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
    EXPECT_EQ(FormatMac(mac), "00:1A:2B:3C:4D:5E");
}

}  // namespace
}  // namespace tallowmere
