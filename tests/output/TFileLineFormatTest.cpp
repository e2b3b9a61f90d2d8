// The two line layouts of the flat files, CSV after RFC 4180 and fixed width, and the batch of
// lines that rows are queued into.
#include <gtest/gtest.h>

#include <cstring>
#include <string_view>
#include <vector>

#include "output/files/TCsvLineFormat.h"
#include "output/files/TFixedLineFormat.h"
#include "tests/output/OutputTestSupport.h"
#include "text/TLineBatch.h"

namespace tallowmere {
namespace {

struct TCsvCase {
    TRow Values;
    std::string Line;
};

class CsvLineTest : public ::testing::TestWithParam<TCsvCase> {};

TEST_P(CsvLineTest, QuotesOnlyWhatNeedsIt) {
    const TCsvLineFormat format;
    EXPECT_EQ(format.Line(GetParam().Values), GetParam().Line);
}

INSTANTIATE_TEST_SUITE_P(
    Values, CsvLineTest,
    ::testing::Values(TCsvCase{{"1", "2"}, "1,2"}, TCsvCase{{"a,b", "c"}, "\"a,b\",c"},
                      TCsvCase{{"say \"hi\"", "x"}, "\"say \"\"hi\"\"\",x"},
                      TCsvCase{{"\"", ""}, "\"\"\"\","},
                      TCsvCase{{"two\r\nlines", "lf\nonly"}, "\"two\r\nlines\",\"lf\nonly\""},
                      TCsvCase{{"tab\there", "semi;colon"}, "\"tab\there\",semi;colon"},
                      TCsvCase{{std::string("nul\0", 4), "bell\a", "del\x7F"},
                               std::string("\"nul\0\",\"bell\a\",\"del\x7F\"", 21)},
                      TCsvCase{{"", ""}, ","},
                      // past the first eight bytes, and bytes of multi-byte characters
                      TCsvCase{{"0123456789,x", "0123456789abcdef\""},
                               "\"0123456789,x\",\"0123456789abcdef\"\"\""},
                      TCsvCase{{"0123456789abcdef", "\xC3\xA9\xC2\x80\xE2\x82\xAC"},
                               "0123456789abcdef,\xC3\xA9\xC2\x80\xE2\x82\xAC"},
                      // all values are written, whatever the header's length
                      TCsvCase{{"1", "2", "3"}, "1,2,3"},
                      // a long value between short and empty ones, and no value at all
                      TCsvCase{{"a", "0123456789abcdefghij", "", "b"}, "a,0123456789abcdefghij,,b"},
                      TCsvCase{TRow(), ""}));

struct TFixedCase {
    TRow Values;
    std::string Line;
};

class FixedLineTest : public ::testing::TestWithParam<TFixedCase> {};

TEST_P(FixedLineTest, PadsCutsAndBlanksControlCharacters) {
    const TFixedLineFormat format({{"A", 3}, {"B", 5}});
    EXPECT_EQ(format.Line(GetParam().Values), GetParam().Line);
}

INSTANTIATE_TEST_SUITE_P(
    Values, FixedLineTest,
    ::testing::Values(TFixedCase{{"1", "2"}, "1  2    "},
                      TFixedCase{{"abcdef", "123456789"}, "abc12345"},
                      TFixedCase{{"", ""}, "        "},
                      TFixedCase{{"a\rb", "c\nd\te"},
                                 "a b"
                                 "c d e"},
                      TFixedCase{{"x\x7f", "y"}, "x  y    "},
                      // values beyond the header are dropped, missing ones leave no room
                      TFixedCase{{"1", "2", "3"}, "1  2    "}, TFixedCase{{"1"}, "1  "}));

TEST(FixedLine, ControlCharactersAnywhereBecomeBlanksAndOtherBytesStay) {
    const TFixedLineFormat format({{"Long", 12}, {"Text", 6}});
    EXPECT_EQ(format.Line({"0123456789\x01z", "\xC3\xA9\xC2\x9F\x1F"}),
              "0123456789 z\xC3\xA9\xC2\x9F  ");
    EXPECT_EQ(format.Line({"abcdefgh\nijklmnop", "\x7F\x7F"}), "abcdefgh ijk      ");
}

// Values are scanned and copied in words; every length and every position of the byte that
// needs care must be seen.
TEST(LineLayouts, EveryLengthAndPositionOfASpecialByteIsSeen) {
    const TCsvLineFormat csv;
    const TFixedLineFormat fixed({{"V", 40}});
    for (std::size_t length = 0; length <= 40; ++length) {
        const std::string plain(length, 'a');
        EXPECT_EQ(csv.Line({plain}), plain) << length;
        EXPECT_EQ(fixed.Line({plain}), plain + std::string(40 - length, ' ')) << length;
        for (std::size_t at = 0; at < length; ++at) {
            for (char special : {',', '"', '\r', '\n', '\0', '\t', '\x1B', '\x1F', '\x7F'}) {
                std::string value = plain;
                value[at] = special;
                std::string quoted = value;
                if (special == '"') quoted.insert(at, 1, '"');
                EXPECT_EQ(csv.Line({value}), "\"" + quoted + "\"") << length << " " << at;
            }
            for (char control : {'\x01', '\t', '\x1F', '\x7F'}) {
                std::string value = plain;
                value[at] = control;
                std::string blanked = plain;
                blanked[at] = ' ';
                EXPECT_EQ(fixed.Line({value}), blanked + std::string(40 - length, ' '))
                    << length << " " << at;
            }
        }
    }
}

TEST(LineLayouts, NarrowFieldsSeeEveryLengthAndPositionToo) {
    for (int width = 1; width <= 16; ++width) {
        const TFixedLineFormat fixed({{"V", width}, {"W", 2}});
        for (std::size_t length = 0; length <= 20; ++length) {
            const std::string plain(length, 'b');
            const std::string kept = plain.substr(0, static_cast<std::size_t>(width));
            const std::string padded = kept + std::string(width - kept.size(), ' ');
            EXPECT_EQ(fixed.Line({plain, "zz"}), padded + "zz") << width << " " << length;
            for (std::size_t at = 0; at < length; ++at) {
                std::string value = plain;
                value[at] = '\x02';
                std::string blanked = padded;
                if (at < blanked.size()) blanked[at] = ' ';
                EXPECT_EQ(fixed.Line({value, "zz"}), blanked + "zz")
                    << width << " " << length << " " << at;
            }
        }
    }
}

// Rows are refilled in place, so a short value may sit in storage that held a long one: what
// lies past its end must never count, whichever bytes they are.
TEST(LineLayouts, BytesPastAValueInReusedStorageNeverCount) {
    const TCsvLineFormat csv;
    const TFixedLineFormat fixed({{"A", 8}, {"B", 8}});
    TRow row = {std::string(40, ','), std::string(40, '\x01')};
    for (std::size_t length = 0; length <= 16; ++length) {
        const std::string x(length, 'x'), y(length, 'y');
        row.clear();
        row.push_back(x);
        row.push_back(y);
        EXPECT_EQ(csv.Line(row), x + "," + y) << length;
        const auto cut = [&](const std::string& v) {
            const std::string kept = v.substr(0, 8);
            return kept + std::string(8 - kept.size(), ' ');
        };
        EXPECT_EQ(fixed.Line(row), cut(x) + cut(y)) << length;
    }
}

// Widths count bytes, and a cut never splits a UTF-8 character: it moves back to the
// character's first byte and the width is padded. Narrow (vector) and wide fields alike.
TEST(FixedLine, ACutFallsOnACharacterBoundaryAndIsPadded) {
    struct TCase {
        std::string Value;
        int Width;
        std::string Line;
    };
    const std::string e = "\xC3\xA9", euro = "\xE2\x82\xAC", smile = "\xF0\x9F\x98\x80";
    const std::string long20 = std::string(18, 'a');
    for (const TCase& c : {
             TCase{"ab" + e, 3, "ab "},               // 2-byte character cut after its lead
             TCase{"ab" + e, 4, "ab" + e},            // fits exactly
             TCase{"a" + euro + "b", 2, "a "},        // 3-byte, cut after 1 byte
             TCase{"a" + euro + "b", 3, "a  "},       // after 2 bytes
             TCase{"a" + euro + "b", 4, "a" + euro},  // whole
             TCase{smile + "x", 3, "   "},            // 4-byte, nothing of it fits
             TCase{e + e + e, 5, e + e + " "},
             TCase{long20 + e + "x", 19, long20 + " "},  // past the vector path
             TCase{long20 + smile, 21, long20 + "   "},
             TCase{"ab\x80\x80\x80\x80"
                   "cd",
                   4, "ab\x80\x80"},  // no UTF-8: cut where it stands
         }) {
        const TFixedLineFormat format({{"V", c.Width}, {"W", 1}});
        EXPECT_EQ(format.Line({c.Value, "z"}), c.Line + "z") << c.Width << " " << c.Value;
    }
}

TEST(FixedLine, V5RowIsExactlyTheSumOfTheWidths) {
    const TFixedLineFormat format(testing::V5LikeHeader());
    int widths = 0;
    for (const auto& field : testing::V5LikeHeader()) widths += field.Width;
    EXPECT_EQ(format.Line(testing::V5LikeRow(7)).size(), static_cast<std::size_t>(widths));
}

TEST(FixedLine, HeaderNamesAreCutOrPaddedToTheirWidths) {
    const TFixedLineFormat format({{"InputSnmpIf", 5}, {"Tos", 6}});
    EXPECT_EQ(format.Line({"InputSnmpIf", "Tos"}), "InputTos   ");
}

// What a writer that gives up between writes keeps of its batch: the lines not yet written,
// whole and in order, and where each of them ends.
TEST(LineBatch, DroppingTheWrittenLinesKeepsTheOthersWhole) {
    TLineBatch batch;
    batch.Ends.reserve(4);
    for (std::string_view line : {"a,1\r\n", "bb,22\r\n", "ccc,333\r\n", "d\r\n"}) {
        std::memcpy(batch.Text.Reserve(line.size()), line.data(), line.size());
        batch.Text.Commit(line.size());
        batch.EndLine();
    }
    EXPECT_EQ(batch.BytesOf(2), 12u);
    batch.DropFront(0);
    EXPECT_EQ(batch.size(), 4u);
    batch.DropFront(2);
    EXPECT_EQ(batch.Text.Text(), "ccc,333\r\nd\r\n");
    EXPECT_EQ(batch.Ends, (std::vector<std::size_t>{9, 12}));
    batch.DropFront(2);
    EXPECT_TRUE(batch.empty());
    EXPECT_EQ(batch.Text.Size(), 0u);
}

}  // namespace
}  // namespace tallowmere
