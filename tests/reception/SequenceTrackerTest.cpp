// Telling what an exporter numbered but never sent us from restarts, late and repeated
// datagrams: each case is a series of (number, units) of one numbering and what each says.
#include <gtest/gtest.h>

#include <vector>

#include "ReceptionTestSupport.h"
#include "decoding/ExportSequence.h"
#include "reception/TSequenceTracker.h"

namespace tallowmere {
namespace {

struct TStep {
    std::uint32_t Number;
    std::uint32_t Count;
    std::int64_t Missing;  // what Observe gives
};

struct TSeriesCase {
    const char* Name;
    std::vector<TStep> Steps;
};

class SequenceSeries : public ::testing::TestWithParam<TSeriesCase> {};

TEST_P(SequenceSeries, CountsOnlyWhatNeverArrived) {
    TSequenceTracker tracker;
    int i = 0;
    for (const TStep& step : GetParam().Steps) {
        EXPECT_EQ(tracker.Observe({1, step.Number, step.Count, false}), step.Missing)
            << GetParam().Name << ", step " << i;
        ++i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SequenceSeries,
    ::testing::Values(
        TSeriesCase{"in order", {{1000, 30, 0}, {1030, 30, 0}, {1060, 30, 0}}},
        TSeriesCase{"a gap", {{0, 30, 0}, {30, 30, 0}, {90, 30, 30}, {120, 30, 0}}},
        TSeriesCase{"late into its gap", {{0, 30, 0}, {60, 30, 30}, {30, 30, -30}, {90, 30, 0}}},
        TSeriesCase{"late into part of a gap, then the rest",
                    {{0, 10, 0}, {40, 10, 30}, {20, 10, -10}, {10, 10, -10}, {30, 10, -10}}},
        TSeriesCase{"a repeat counts nothing", {{0, 30, 0}, {30, 30, 0}, {30, 30, 0}, {60, 30, 0}}},
        TSeriesCase{"a late datagram counted once",
                    {{0, 30, 0}, {60, 30, 30}, {30, 30, -30}, {30, 30, 0}}},
        TSeriesCase{"an exporter restarting its numbering",
                    {{5000000, 30, 0}, {5000030, 30, 0}, {0, 30, 0}, {30, 30, 0}, {90, 30, 30}}},
        TSeriesCase{"a jump too large to be a loss starts anew",
                    {{0, 30, 0},
                     {30 + TSequenceTracker::MaxGap + 1, 30, 0},
                     {60 + TSequenceTracker::MaxGap + 1, 30, 0}}},
        TSeriesCase{"across the wrap at 2^32",
                    {{0xFFFFFFE2u, 30, 0}, {0, 30, 0}, {60, 30, 30}, {30, 30, -30}}},
        TSeriesCase{"V9 datagrams", {{7, 1, 0}, {8, 1, 0}, {12, 1, 3}, {10, 1, -1}}},
        TSeriesCase{"the first to arrive is not the first sent",
                    {{60, 1, 0}, {58, 1, 1}, {59, 1, -1}, {56, 1, 1}, {57, 1, -1}, {61, 1, 0}}},
        // Taken for late datagrams at first; the restarted numbers take the gap back as they
        // pass the first one seen, and the two after it count as repeats.
        TSeriesCase{"a restart among the first datagrams, a little below the first",
                    {{5, 1, 0},
                     {6, 1, 0},
                     {0, 1, 4},
                     {1, 1, -1},
                     {2, 1, -1},
                     {3, 1, -1},
                     {4, 1, -1},
                     {5, 1, 0},
                     {6, 1, 0},
                     {7, 1, 0},
                     {9, 1, 1}}},
        TSeriesCase{"earlier flows of a new numbering",
                    {{90, 30, 0}, {30, 30, 30}, {0, 30, 0}, {60, 30, -30}, {120, 30, 0}}},
        TSeriesCase{"a repeat of the first counts nothing", {{60, 1, 0}, {60, 1, 0}, {61, 1, 0}}}),
    [](const auto& info) {
        std::string name = info.param.Name;
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        return name;
    });

TEST(SequenceTracker, NumberingsAreKeptApart) {
    TSequenceTracker tracker;
    EXPECT_EQ(tracker.Observe({1, 0, 30, false}), 0);
    EXPECT_EQ(tracker.Observe({2, 500, 30, false}), 0);
    EXPECT_EQ(tracker.Observe({1, 30, 30, false}), 0);
    EXPECT_EQ(tracker.Observe({2, 540, 30, false}), 10);
}

// Where the numbers are in each version's header, and which numbering they belong to.
TEST(ExportSequence, IsReadFromEachVersionsHeader) {
    using test::TWire;
    const auto read = [](const TWire& w) { return ReadExportSequence(w.Bytes(), w.Size()); };
    TWire v5;
    v5.U16(5).U16(30).U32(1).U32(2).U32(3).U32(123456).U8(1).U8(7).U16(0);
    const auto s5 = read(v5);
    ASSERT_TRUE(s5);
    EXPECT_EQ(s5->Number, 123456u);
    EXPECT_EQ(s5->Count, 30u);
    EXPECT_FALSE(s5->CountsDatagrams);
    TWire v5other;
    v5other.U16(5).U16(30).U32(1).U32(2).U32(3).U32(123456).U8(1).U8(8).U16(0);
    EXPECT_NE(read(v5other)->Stream, s5->Stream);  // another engine

    TWire v8a, v8b;
    v8a.U16(8).U16(2).U32(1).U32(2).U32(3).U32(99).U8(1).U8(7).U8(1).U8(2).U32(0);
    v8b.U16(8).U16(2).U32(1).U32(2).U32(3).U32(99).U8(1).U8(7).U8(5).U8(2).U32(0);
    ASSERT_TRUE(read(v8a) && read(v8b));
    EXPECT_EQ(read(v8a)->Number, 99u);
    EXPECT_NE(read(v8a)->Stream, read(v8b)->Stream);  // another aggregation

    TWire v9;
    v9.U16(9).U16(3).U32(1).U32(2).U32(4242).U32(77);
    const auto s9 = read(v9);
    ASSERT_TRUE(s9);
    EXPECT_EQ(s9->Number, 4242u);
    EXPECT_EQ(s9->Count, 1u);
    EXPECT_TRUE(s9->CountsDatagrams);
    TWire v9other;
    v9other.U16(9).U16(3).U32(1).U32(2).U32(4242).U32(78);
    EXPECT_NE(read(v9other)->Stream, s9->Stream);  // another source id

    TWire v1, shortV5;
    v1.U16(1).U16(1).U32(1).U32(2).U32(3).Zeros(48);
    shortV5.U16(5).U16(30).U32(1).U32(2).U32(3).U16(0);
    EXPECT_FALSE(read(v1));
    EXPECT_FALSE(read(shortV5));
}

}  // namespace
}  // namespace tallowmere
