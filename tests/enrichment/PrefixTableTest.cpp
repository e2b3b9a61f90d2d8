// Longest-prefix matches of the prefix table: nested, equal and host prefixes of both families,
// and many random prefixes against a plain scan of them.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "enrichment/TPrefixTable.h"

namespace tallowmere {
namespace {

TAddress Addr(const std::string& text) {
    TAddress a;
    EXPECT_TRUE(ParseAddressText(text, a)) << text;
    return a;
}

struct TPrefix {
    std::string Text;
    std::uint32_t Value;
};

TPrefixTable Build(const std::vector<TPrefix>& prefixes) {
    TPrefixTable::TBuilder builder;
    for (const TPrefix& p : prefixes) {
        TAddress a;
        int length = 0;
        EXPECT_TRUE(ParsePrefixText(p.Text, a, length)) << p.Text;
        builder.Add(a, length, p.Value);
    }
    return builder.Build();
}

TEST(PrefixTable, TheLongestPrefixThatHoldsTheAddressAnswers) {
    // Inserted out of order on purpose: the table does not depend on it.
    const TPrefixTable table = Build({
        {"10.1.2.0/24", 3},
        {"10.0.0.0/8", 1},
        {"10.1.0.0/16", 2},
        {"10.1.2.128/25", 4},
        {"10.1.2.130/32", 5},
        {"192.168.0.0/17", 6},
        {"0.0.0.0/0", 0},
        {"10.200.0.0/13", 7},
        {"2001:db8::/32", 10},
        {"2001:db8:1::/48", 11},
        {"2001:db8:1:2::/64", 12},
        {"2001:db8:1:2::1/128", 13},
        {"::/0", 9},
        {"2001:db9::/32", 14},
        {"fe80::/10", 15},
        {"10.1.0.0/16", 8},  // the later of two equal prefixes wins
    });
    struct TCase {
        const char* Address;
        int Value;  // -1: no match
        int Length;
    } cases[] = {
        {"10.1.2.130", 5, 32},      {"10.1.2.131", 4, 25},        {"10.1.2.127", 3, 24},
        {"10.1.3.1", 8, 16},        {"10.2.0.1", 1, 8},           {"11.0.0.1", 0, 0},
        {"192.168.127.255", 6, 17}, {"192.168.128.0", 0, 0},      {"10.207.255.255", 7, 13},
        {"10.208.0.0", 1, 8},       {"2001:db8:1:2::1", 13, 128}, {"2001:db8:1:2::2", 12, 64},
        {"2001:db8:1:3::", 11, 48}, {"2001:db8:2::", 10, 32},     {"2001:db9:ffff::", 14, 32},
        {"2001:dba::", 9, 0},       {"febf:ffff::1", 15, 10},     {"fec0::", 9, 0},
    };
    for (const TCase& c : cases) {
        const TPrefixTable::TEntry e = table.Lookup(Addr(c.Address));
        ASSERT_TRUE(TPrefixTable::Found(e)) << c.Address;
        EXPECT_EQ(TPrefixTable::ValueOf(e), static_cast<std::uint32_t>(c.Value)) << c.Address;
        EXPECT_EQ(TPrefixTable::LengthOf(e), c.Length) << c.Address;
    }
}

TEST(PrefixTable, AnEmptyTableAndOneWithoutADefaultFindNothingOutside) {
    const TPrefixTable empty = TPrefixTable::TBuilder().Build();
    EXPECT_FALSE(TPrefixTable::Found(empty.Lookup(Addr("10.0.0.1"))));
    EXPECT_FALSE(TPrefixTable::Found(empty.Lookup(Addr("2001:db8::1"))));
    const TPrefixTable some = Build({{"10.0.0.0/8", 1}, {"2001:db8::/32", 2}});
    EXPECT_FALSE(TPrefixTable::Found(some.Lookup(Addr("9.255.255.255"))));
    EXPECT_FALSE(TPrefixTable::Found(some.Lookup(Addr("11.0.0.0"))));
    EXPECT_FALSE(TPrefixTable::Found(some.Lookup(Addr("2001:db7:ffff:ffff:ffff:ffff:ffff:ffff"))));
    EXPECT_FALSE(TPrefixTable::Found(some.Lookup(Addr("2001:db9::"))));
    EXPECT_FALSE(TPrefixTable::Found(some.Lookup(Addr("ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"))));
}

TEST(PrefixTable, PrefixTextsWithHostBitsOrBadLengthsAreRefused) {
    TAddress a;
    int length = 0;
    for (const char* bad : {"10.0.0.1/8", "10.0.0.0/33", "10.0.0.0/", "10.0.0/8", "2001:db8::1/32",
                            "2001:db8::/129", "x/8", "", "10.0.0.0/8x"})
        EXPECT_FALSE(ParsePrefixText(bad, a, length)) << bad;
    EXPECT_TRUE(ParsePrefixText("10.0.0.1", a, length));
    EXPECT_EQ(length, 32);
    EXPECT_TRUE(ParsePrefixText("::/0", a, length));
    EXPECT_EQ(length, 0);
}

// The answer a plain scan gives: the longest prefix holding the address, the last added of
// equal ones.
template <class Holds>
int Scan(const std::vector<std::pair<int, std::uint32_t>>& lengths, Holds holds, int& length) {
    int best = -1;
    length = -1;
    for (std::size_t i = 0; i < lengths.size(); ++i)
        if (holds(i) && lengths[i].first >= length) {
            length = lengths[i].first;
            best = static_cast<int>(lengths[i].second);
        }
    return best;
}

TEST(PrefixTable, RandomPrefixesOfBothFamiliesMatchAPlainScan) {
    std::mt19937_64 random(34);
    TPrefixTable::TBuilder builder;
    std::vector<std::uint32_t> v4;
    std::vector<std::array<std::uint8_t, 16>> v6;
    std::vector<std::pair<int, std::uint32_t>> v4Lengths, v6Lengths;
    for (std::uint32_t i = 0; i < 3000; ++i) {
        // Few distinct first bits, so that prefixes nest often.
        const int length = static_cast<int>(random() % 33);
        std::uint32_t a = static_cast<std::uint32_t>(random()) & 0xF0F0FFFF;
        a &= length == 0 ? 0 : ~0u << (32 - length);
        TAddress p;
        p.V4 = a;
        builder.Add(p, length, i);
        v4.push_back(a);
        v4Lengths.emplace_back(length, i);
        const int length6 = static_cast<int>(random() % 129);
        TAddress q;
        q.IsV6 = true;
        for (std::size_t b = 0; b < 16; ++b)
            q.V6[b] = b < 2 ? static_cast<std::uint8_t>(0x20 + random() % 2)
                            : static_cast<std::uint8_t>(random() & 0x11);
        for (int bit = length6; bit < 128; ++bit)
            q.V6[static_cast<std::size_t>(bit / 8)] &=
                static_cast<std::uint8_t>(~(0x80 >> (bit % 8)));
        builder.Add(q, length6, 10000 + i);
        v6.push_back(q.V6);
        v6Lengths.emplace_back(length6, 10000 + i);
    }
    const TPrefixTable table = builder.Build();
    for (int probe = 0; probe < 20000; ++probe) {
        const std::uint32_t a = static_cast<std::uint32_t>(random()) & 0xF0F0FFFF;
        int length = 0;
        const int want = Scan(
            v4Lengths,
            [&](std::size_t i) {
                const int l = v4Lengths[i].first;
                return l == 0 || (a >> (32 - l)) == (v4[i] >> (32 - l));
            },
            length);
        const TPrefixTable::TEntry e = table.LookupV4(a);
        ASSERT_EQ(TPrefixTable::Found(e), want >= 0) << a;
        if (want >= 0) {
            ASSERT_EQ(TPrefixTable::ValueOf(e), static_cast<std::uint32_t>(want)) << a;
            ASSERT_EQ(TPrefixTable::LengthOf(e), length);
        }
        TAddress q;
        q.IsV6 = true;
        for (std::size_t b = 0; b < 16; ++b)
            q.V6[b] = b < 2 ? static_cast<std::uint8_t>(0x20 + random() % 2)
                            : static_cast<std::uint8_t>(random() & 0x11);
        const int want6 = Scan(
            v6Lengths,
            [&](std::size_t i) {
                for (int bit = 0; bit < v6Lengths[i].first; ++bit) {
                    const std::size_t byte = static_cast<std::size_t>(bit / 8);
                    const int mask = 0x80 >> (bit % 8);
                    if ((q.V6[byte] & mask) != (v6[i][byte] & mask)) return false;
                }
                return true;
            },
            length);
        const TPrefixTable::TEntry e6 = table.Lookup(q);
        ASSERT_EQ(TPrefixTable::Found(e6), want6 >= 0);
        if (want6 >= 0) {
            ASSERT_EQ(TPrefixTable::ValueOf(e6), static_cast<std::uint32_t>(want6));
            ASSERT_EQ(TPrefixTable::LengthOf(e6), length);
        }
    }
}

}  // namespace
}  // namespace tallowmere
