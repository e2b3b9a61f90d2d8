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

TEST_P(SourceNameTest, KeepsOnlyAddressCharacters) {
    const TNameCase& c = GetParam();
    EXPECT_EQ(SourceFileNamePart(c.Source), c.FilePart);
    EXPECT_EQ(SourceTableNamePart(c.Source), c.TablePart);
}

INSTANTIATE_TEST_SUITE_P(
    Sources, SourceNameTest,
    ::testing::Values(TNameCase{"192.168.1.1", "192.168.1.1", "192_168_1_1"},
                      TNameCase{"2001:db8::1", "2001db81", "2001db81"},
                      TNameCase{"2001:0DB8:0000:0000:0000:0000:0000:0001",
                                "20010DB8000000000000000000000001",
                                "20010DB8000000000000000000000001"},
                      TNameCase{"[2001:db8::1]:2055", "2001db81", "2001db81"},
                      TNameCase{"[::1]/../../etc/passwd", "1", "1"},
                      TNameCase{"10.1.2.3/../../x", "10.1.2.3....", "10_1_2_3____"},
                      TNameCase{"  10.1.2.3 ", "10.1.2.3", "10_1_2_3"},
                      TNameCase{"10. 1.2.3", "10.1.2.3", "10_1_2_3"},
                      TNameCase{"a\\b;c'd\"e", "abcde", "abcde"}, TNameCase{"", "", ""}));

}  // namespace
}  // namespace tallowmere
