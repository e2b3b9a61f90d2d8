#include <gtest/gtest.h>

#include <array>
#include <ctime>
#include <string>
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

// The writers over an existing value give the text of the formatters whatever the value held.
TEST(ValueFormats, SettersOverwriteAnyPreviousValueWithTheFormattedText) {
    const std::vector<std::string> previous = {"", "7", "12345678901234", std::string(15, 'x'),
                                               std::string(40, 'y')};
    const std::vector<std::uint32_t> numbers = {0,      9,         10,        99,        100,
                                                65535,  999999999, 1000000000, 4294967295u};
    const std::vector<std::uint32_t> addresses = {0, 0x01020304, 0x0A0B0C63, 0x646464FF,
                                                  0xFFFFFFFF, 0xC0A80001};
    const std::vector<std::vector<std::uint8_t>> bytes = {{}, {0x0A}, {0xDE, 0xAD, 0xBE, 0xEF},
                                                          {1, 2, 3, 4, 5, 6, 7}};
    for (const std::string& before : previous) {
        for (const std::uint32_t n : numbers) {
            std::string value = before;
            SetDecimal(value, n);
            EXPECT_EQ(value, FormatDecimal(n)) << before;
            value = before;
            SetTimestamp(value, n);
            EXPECT_EQ(value, FormatTimestamp(n)) << before;
        }
        for (const std::uint32_t a : addresses) {
            std::string value = before;
            SetIPv4(value, a);
            EXPECT_EQ(value, FormatIPv4(a)) << before;
        }
        for (const auto& b : bytes) {
            std::string value = before;
            SetHex(value, b);
            EXPECT_EQ(value, FormatHex(b)) << before;
        }
    }
}

}  // namespace
}  // namespace tallowmere
