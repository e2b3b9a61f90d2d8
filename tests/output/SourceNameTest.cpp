// The address characters of a source text that may reach file and table names.
#include <gtest/gtest.h>

#include "output/SourceName.h"

namespace tallowmere {
namespace {

struct TNameCase {
    std::string Source;
    std::string FilePart;
    std::string TablePart;
};

class SourceNameTest : public ::testing::TestWithParam<TNameCase> {};

TEST(StreamSourceText, IsTheAddressUnlessItIsShared) {
    EXPECT_EQ(StreamSourceText("192.0.2.7", false, 2055, false), "192.0.2.7");
    EXPECT_EQ(StreamSourceText("192.0.2.7", false, 514, true), "192.0.2.7-udp514");
    EXPECT_EQ(StreamSourceText("2001:db8::7", true, 4739, true), "2001:db8::7-tcp4739");
    EXPECT_EQ(AddressChars("2001:db8::7-tcp4739"), "2001:db8::7");
}

TEST_P(SourceNameTest, KeepsOnlyAddressCharacters) {
    const TNameCase& c = GetParam();
    EXPECT_EQ(SourceFileNamePart(c.Source), c.FilePart);
    EXPECT_EQ(SourceTableNamePart(c.Source), c.TablePart);
}

INSTANTIATE_TEST_SUITE_P(
    Sources, SourceNameTest,
    ::testing::Values(TNameCase{"192.168.1.1", "192.168.1.1", "192_168_1_1"},
                      TNameCase{"2001:db8::1", "2001-db8--1", "2001db81"},
                      TNameCase{"::1", "0--1", "1"}, TNameCase{"fe80::", "fe80--0", "fe80"},
                      TNameCase{"2001:0DB8:0000:0000:0000:0000:0000:0001",
                                "2001-0DB8-0000-0000-0000-0000-0000-0001",
                                "20010DB8000000000000000000000001"},
                      TNameCase{"[2001:db8::1]:2055", "2001-db8--1", "2001db81"},
                      TNameCase{"[::1]/../../etc/passwd", "0--1", "1"},
                      TNameCase{"127.0.0.1-udp514", "127.0.0.1-udp514", "127_0_0_1_udp514"},
                      TNameCase{"::1-tcp6514", "0--1-tcp6514", "1_tcp6514"},
                      TNameCase{"10.1.2.3/../../x", "10.1.2.3....", "10_1_2_3____"},
                      TNameCase{"  10.1.2.3 ", "10.1.2.3", "10_1_2_3"},
                      TNameCase{"10. 1.2.3", "10.1.2.3", "10_1_2_3"},
                      TNameCase{"a\\b;c'd\"e", "abcde", "abcde"}, TNameCase{"", "", ""}));

}  // namespace
}  // namespace tallowmere
