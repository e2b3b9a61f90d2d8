// The data sets that wait for their template: kept in arrival order, bounded in bytes and age,
// and given up by template, domain or version.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "decoding/templates/TNetFlowV9TemplateList.h"
#include "decoding/templates/TPendingSets.h"

namespace tallowmere {
namespace {

using Clock = std::chrono::steady_clock;

// A data set of template id holding `size` bytes in all, its first data byte `tag`.
struct TSet {
    std::vector<std::uint8_t> Bytes;
    TV9Flowset Flowset() const { return TV9Flowset::At(TBigEndianReader(Bytes, Bytes.size()), 0); }
};
TSet DataSet(std::uint16_t id, std::size_t size, std::uint8_t tag) {
    TSet s{std::vector<std::uint8_t>(size, 0)};
    s.Bytes[0] = static_cast<std::uint8_t>(id >> 8);
    s.Bytes[1] = static_cast<std::uint8_t>(id);
    s.Bytes[2] = static_cast<std::uint8_t>(size >> 8);
    s.Bytes[3] = static_cast<std::uint8_t>(size);
    s.Bytes[4] = tag;
    return s;
}

std::uint64_t Key(std::uint16_t id, std::uint32_t domain = 1) {
    return TNetFlowV9TemplateList::Key(id, domain);
}

TEST(PendingSetsTest, KnownSetsComeOutInArrivalOrderWithTheirBytes) {
    TPendingSets pending(1000, std::chrono::seconds(60));
    const auto t0 = Clock::now();
    EXPECT_EQ(pending.Keep(t0, 9, Key(300), 11, DataSet(300, 20, 1).Flowset()), 0u);
    EXPECT_EQ(pending.Keep(t0, 10, Key(300), 12, DataSet(300, 24, 2).Flowset()), 0u);
    EXPECT_EQ(pending.Keep(t0, 9, Key(301), 13, DataSet(301, 28, 3).Flowset()), 0u);
    EXPECT_EQ(pending.Keep(t0, 9, Key(300), 14, DataSet(300, 32, 4).Flowset()), 0u);
    EXPECT_EQ(pending.Bytes(), 104u);

    const auto taken = pending.TakeKnown(
        [](std::uint16_t version, std::uint64_t key) { return version == 9 && key == Key(300); });
    ASSERT_EQ(taken.size(), 2u);
    EXPECT_EQ(taken[0].BaseTime, 11u);
    EXPECT_EQ(taken[1].BaseTime, 14u);
    const TV9Flowset second = taken[1].Flowset();
    EXPECT_EQ(second.FlowsetID, 300);
    EXPECT_EQ(second.FlowsetLength, 32);
    EXPECT_EQ(second.Bytes.U8(4), 4);
    EXPECT_EQ(pending.Count(), 2u);
    EXPECT_EQ(pending.Bytes(), 52u);
}

TEST(PendingSetsTest, TheOldestMakeRoomAndASetLargerThanTheBufferIsGivenUpAtOnce) {
    TPendingSets pending(100, std::chrono::seconds(60));
    const auto t0 = Clock::now();
    for (std::uint8_t k = 0; k < 4; ++k)
        EXPECT_EQ(pending.Keep(t0, 9, Key(300), k, DataSet(300, 25, k).Flowset()), 0u);
    EXPECT_EQ(pending.Keep(t0, 9, Key(300), 4, DataSet(300, 60, 4).Flowset()), 3u);
    EXPECT_EQ(pending.Count(), 2u);
    EXPECT_EQ(pending.Bytes(), 85u);
    EXPECT_EQ(pending.Keep(t0, 9, Key(300), 5, DataSet(300, 101, 5).Flowset()), 1u);
    EXPECT_EQ(pending.Count(), 2u);
    const auto left = pending.TakeKnown([](std::uint16_t, std::uint64_t) { return true; });
    EXPECT_EQ(left[0].BaseTime, 3u);
    EXPECT_EQ(left[1].BaseTime, 4u);
}

TEST(PendingSetsTest, SetsOlderThanTheLimitExpireAndDropsTakeTheirShare) {
    TPendingSets pending(1000, std::chrono::seconds(60));
    const auto t0 = Clock::now();
    pending.Keep(t0, 9, Key(300), 0, DataSet(300, 8, 0).Flowset());
    pending.Keep(t0 + std::chrono::seconds(30), 9, Key(301), 0, DataSet(301, 8, 0).Flowset());
    pending.Keep(t0 + std::chrono::seconds(40), 10, Key(300, 2), 0, DataSet(300, 8, 0).Flowset());
    pending.Keep(t0 + std::chrono::seconds(41), 10, Key(301, 2), 0, DataSet(301, 8, 0).Flowset());
    pending.Keep(t0 + std::chrono::seconds(42), 10, Key(302, 3), 0, DataSet(302, 8, 0).Flowset());
    pending.Keep(t0 + std::chrono::seconds(43), 9, Key(303), 0, DataSet(303, 8, 0).Flowset());
    EXPECT_EQ(pending.Expire(t0 + std::chrono::seconds(59)), 0u);
    EXPECT_EQ(pending.Expire(t0 + std::chrono::seconds(60)), 1u);
    EXPECT_EQ(pending.Drop(9, Key(301)), 1u);
    EXPECT_EQ(pending.DropDomain(10, 2), 2u);
    EXPECT_EQ(pending.DropVersion(10), 1u);
    EXPECT_EQ(pending.DropAll(), 1u);
    EXPECT_TRUE(pending.Empty());
    EXPECT_EQ(pending.Bytes(), 0u);
}

}  // namespace
}  // namespace tallowmere
