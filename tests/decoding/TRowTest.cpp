// The row type itself: values in one text buffer, filled again in place.
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "decoding/TRow.h"

namespace tallowmere {
namespace {

std::vector<std::string> Values(const TRow& row) {
    return std::vector<std::string>(row.begin(), row.end());
}

TEST(Row, KeepsEveryValueWhateverItsLengthAndEmptyOnes) {
    const std::string longValue(100000, 'L');
    TRow row = {"", "a", "", longValue, "0123456789abcdef0"};
    row.push_back("");
    EXPECT_EQ(Values(row),
              (std::vector<std::string>{"", "a", "", longValue, "0123456789abcdef0", ""}));
    EXPECT_EQ(row.Text(), "a" + longValue + "0123456789abcdef0");
    EXPECT_EQ(row.at(3), longValue);
    EXPECT_THROW(row.at(6), std::out_of_range);
    EXPECT_EQ(TRow(3, "xy"), (TRow{"xy", "xy", "xy"}));
}

// Writers load 16 bytes from the start of any value: the buffer holds them for every value, also
// for rows made by copying and rows of empty values only (ASan checks the reads).
TEST(Row, SixteenBytesAreReadableFromEveryValue) {
    std::vector<TRow> rows = {TRow{""}, TRow(5, ""), TRow{"x", "0123456789abcdef0123"}};
    rows.push_back(rows[1]);
    TRow assigned;
    assigned = rows[2];
    rows.push_back(assigned);
    for (const TRow& row : rows) {
        for (std::string_view value : row) {
            char bytes[TRow::ReadSlack];
            std::memcpy(bytes, value.data(), sizeof bytes);
            EXPECT_EQ(std::string_view(bytes, std::min(value.size(), sizeof bytes)),
                      value.substr(0, sizeof bytes));
        }
    }
}

TEST(Row, FilledAgainInPlaceAfterClearAndByValuesWrittenInPlace) {
    TRow row = {"first value, rather long", "second", "third"};
    const char* storage = row.Text().data();
    row.clear();
    EXPECT_TRUE(row.empty());
    char* at = row.Extend(10);
    std::memcpy(at, "12345", 5);
    row.Commit(5);
    const std::uint32_t ends[] = {2, 2};
    row.AppendValues("ab", ends);
    EXPECT_EQ(Values(row), (std::vector<std::string>{"12345", "ab", ""}));
    EXPECT_EQ(row.Text().data(), storage);  // no new memory for a fill no larger
    row.push_back("more values than before");
    row.AppendValues("cd", ends);
    const TRow::TRoom room = row.MakeRoom(2, 3);
    std::memcpy(room.Text, "xyz", 3);
    room.Ends[0] = room.Base + 1;
    room.Ends[1] = room.Base + 3;
    row.CommitValues(2, 3);
    EXPECT_EQ(Values(row), (std::vector<std::string>{"12345", "ab", "", "more values than before",
                                                     "cd", "", "x", "yz"}));
}

TEST(Row, MovedFromRowsAreEmptyAndSwapExchangesEverything) {
    TRow a = {"1", "22"};
    TRow b = {"333"};
    a.swap(b);
    EXPECT_EQ(a, TRow{"333"});
    EXPECT_EQ(b, (TRow{"1", "22"}));
    TRow c = std::move(b);
    EXPECT_TRUE(b.empty());  // NOLINT(bugprone-use-after-move): the state is specified
    EXPECT_EQ(c, (TRow{"1", "22"}));
    EXPECT_NE(c, (TRow{"12", ""}));  // same text, other values
    EXPECT_LT(TRow{"1"}, (TRow{"1", ""}));
}

}  // namespace
}  // namespace tallowmere
