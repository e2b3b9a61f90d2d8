// Address texts as sources are configured, hexadecimal helpers, and resolution through the
// system resolver.
#include <gtest/gtest.h>

#include "net/Dns.h"
#include "net/Generics.h"

namespace tallowmere {
namespace {

TIPv6Address V6(std::initializer_list<std::uint8_t> Bytes) {
    TIPv6Address Address{};
    std::size_t I = 0;
    for (std::uint8_t B : Bytes) Address[I++] = B;
    return Address;
}

TEST(Hex, Table) {
    EXPECT_TRUE(IsHexString(""));
    EXPECT_TRUE(IsHexString("09afAF"));
    EXPECT_FALSE(IsHexString("0g"));
    EXPECT_FALSE(IsHexString(" 1"));
    const std::pair<const char*, std::uint32_t> Values[] = {
        {"", 0},
        {"1fz", 31},
        {"FFFF", 0xFFFF},
        {"ffffffff", 0xFFFFFFFF},
        {"123456789", 0x23456789},  // 32-bit arithmetic wraps
        {"z1", 0},
    };
    for (const auto& [Text, Value] : Values) EXPECT_EQ(HexToInt(Text), Value) << Text;
}

TEST(IPv4, Table) {
    struct TCase {
        const char* Text;
        bool Valid;
        TIPv4Address Address;
    };
    const TCase Cases[] = {
        {"10.1.2.3", true, {10, 1, 2, 3}},
        {"  10.1.2.3 \t", true, {10, 1, 2, 3}},
        {"10. 1 .2.3", true, {10, 1, 2, 3}},
        {"255.255.255.255", true, {255, 255, 255, 255}},
        {"1.0.0.0", true, {1, 0, 0, 0}},
        {"010.1.2.3", true, {10, 1, 2, 3}},
        {"10.1.2", false, {}},
        {"10.1.2.3.4", false, {}},
        {"256.1.1.1", false, {}},
        {"10.1.2.256", false, {}},
        {"0.0.0.0", false, {}},
        {"0.1.2.3", false, {}},
        {"10..2.3", false, {}},
        {"10.-1.2.3", false, {}},
        {"a.b.c.d", false, {}},
        {"", false, {}},
        {"10.1.2.99999999999", false, {}},
    };
    for (const TCase& Case : Cases) {
        EXPECT_EQ(IsIPv4Address(Case.Text), Case.Valid) << Case.Text;
        EXPECT_EQ(ParseIPv4Address(Case.Text), Case.Address) << Case.Text;
    }
}

TEST(IPv6, Validity) {
    const std::pair<const char*, bool> Cases[] = {
        {"2001:db8::1", true},
        {"::1", true},
        {"fe80::", true},
        {"::", true},
        {"cafe", true},
        {"[2001:db8::1]:2055", true},
        {" 2001:DB8::1 ", true},
        {"1:2:3:4:5:6:7:8", true},
        {"1:2:3:4:5:6:7:8:9:10", true},
        {"1::2::3", false},
        {"2001:db8::zz", false},
        {"[2001:db8::1:2055", false},
        {"", false},
        {"   ", false},
        {"10000::1", false},
        {"router1", false},
        {"10.1.2.3", false},
        {"1:2::3:", false},
    };
    for (const auto& [Text, Valid] : Cases) EXPECT_EQ(IsIPv6Address(Text), Valid) << Text;
}

TEST(HostName, WellFormedNamesOnly) {
    const std::string Label63(63, 'a');
    const std::pair<std::string, bool> Cases[] = {
        {"router7", true},
        {"nonsense", true},
        {"core-1.example.net", true},
        {"core-1.example.net.", true},
        {"host_a.lan", true},
        {"1router.example", true},
        {"example.123a", true},
        {Label63 + ".net", true},
        {"999.1.1.1", false},
        {"10.0.0", false},
        {"42", false},
        // 253 characters at most.
        {Label63 + "." + Label63 + "." + Label63 + "." + std::string(61, 'b'), true},
        {Label63 + "." + Label63 + "." + Label63 + "." + std::string(62, 'b'), false},
        {Label63 + "a.net", false},
        {"", false},
        {".", false},
        {"a..b", false},
        {".a", false},
        {"-router", false},
        {"router-", false},
        {"ro uter", false},
        {"r\xC3\xB6uter", false},
        {"host:2055", false},
        {"[::1]", false},
    };
    for (const auto& [Text, Valid] : Cases) EXPECT_EQ(IsHostName(Text), Valid) << Text;
}

TEST(IPv6, Parsing) {
    struct TCase {
        const char* Text;
        TIPv6Address Address;
    };
    const TCase Cases[] = {
        {"::1", V6({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1})},
        {"fe80::", V6({0xFE, 0x80})},
        {"::", V6({})},
        {"[2001:db8::1]:2055", V6({0x20, 0x01, 0x0D, 0xB8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1})},
        {"2001:db8::zz", V6({0x20, 0x01, 0x0D, 0xB8})},
        {"1:2:3:4:5:6:7:8", V6({0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 8})},
        // Groups after the eighth are ignored.
        {"1:2:3:4:5:6:7:8:9:a", V6({0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 8})},
        {"1:2:3:4:5:6:7:8::9", V6({0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 8})},
        {"1::2::3", V6({0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 3})},
        {"cafe", V6({0xCA, 0xFE})},
        {"[::1", V6({})},
        {"", V6({})},
        {"a:b:c:d:e:f:1:2::", V6({0, 0xa, 0, 0xb, 0, 0xc, 0, 0xd, 0, 0xe, 0, 0xf, 0, 1, 0, 2})},
    };
    for (const TCase& Case : Cases)
        EXPECT_EQ(ParseIPv6Address(Case.Text), Case.Address) << Case.Text;
}

TEST(Addresses, FormattingAndComparison) {
    EXPECT_EQ(FormatIPv4Address({192, 168, 0, 255}), "192.168.0.255");
    EXPECT_EQ(FormatIPv6Address(ParseIPv6Address("::1")),
              "0000:0000:0000:0000:0000:0000:0000:0001");
    EXPECT_EQ(FormatIPv6Address(ParseIPv6Address("2001:DB8:a::ff")),
              "2001:0db8:000a:0000:0000:0000:0000:00ff");
    EXPECT_TRUE(SameIPv4Address({10, 0, 0, 1}, ParseIPv4Address("10.0.0.1")));
    EXPECT_FALSE(SameIPv4Address({10, 0, 0, 1}, {10, 0, 0, 2}));
    EXPECT_TRUE(SameIPv6Address(ParseIPv6Address("2001:db8::1"),
                                ParseIPv6Address("2001:0db8:0:0:0:0:0:1")));
    EXPECT_FALSE(SameIPv6Address(ParseIPv6Address("::1"), ParseIPv6Address("::2")));
}

TEST(Dns, ResolvesThroughTheSystemResolver) {
    EXPECT_EQ(ResolveHostName("localhost"), "127.0.0.1");
    EXPECT_EQ(ResolveHostName("127.0.0.1"), "127.0.0.1");
    EXPECT_EQ(ResolveHostName("::1"), "0000:0000:0000:0000:0000:0000:0000:0001");
    const THostAddresses Local = QueryHostAddresses("::1");
    EXPECT_FALSE(Local.IPv4);  // no v4-mapped answers
    ASSERT_TRUE(Local.IPv6);
    EXPECT_EQ(*Local.IPv6, ParseIPv6Address("::1"));
    EXPECT_EQ(ResolveHostName(""), "");
    EXPECT_EQ(ResolveHostName(std::string("localhost\0evil", 14)), "");
    EXPECT_EQ(ResolveHostName("no-such-host.invalid"), "");
}

}  // namespace
}  // namespace tallowmere
