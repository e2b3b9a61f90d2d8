/*
 * Checks a reader that takes numbers from a byte span by offset, most significant byte first,
 * where a byte outside the received size counts as zero instead of being an error. Except for the
 * default-constructed one, the readers look at one shared 12-byte array and differ in the size
 * they are given, so an offset inside for one test is outside for another. Sub-readers and copies
 * are held to the same limit.
 */
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "decoding/TBigEndianReader.h"

namespace tallowmere {
namespace {

const std::vector<std::uint8_t> Bytes = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06,
                                         0x07, 0x08, 0x09, 0x0A, 0xFF, 0xEE};

TEST(BigEndianReader, ReadsNetworkOrder) {
    const TBigEndianReader r(Bytes, Bytes.size());
    EXPECT_EQ(r.U8(0), 0x01);
    EXPECT_EQ(r.U16(0), 0x0102);
    EXPECT_EQ(r.U32(1), 0x02030405u);
    EXPECT_EQ(r.UInt(0, 3), 0x010203u);
    EXPECT_EQ(r.UInt(0, 0), 0u);
}

TEST(BigEndianReader, BytesBeyondTheReceivedSizeReadAsZero) {
    // The buffer holds 12 bytes but only 5 were received.
    const TBigEndianReader r(Bytes, 5);
    EXPECT_EQ(r.Size(), 5u);
    EXPECT_EQ(r.U8(5), 0);
    EXPECT_EQ(r.U16(4), 0x0500);
    EXPECT_EQ(r.U32(3), 0x04050000u);
    EXPECT_EQ(r.U32(1000000), 0u);
    // SIZE_MAX - 1 plus 4 wraps round to 2, so a limit check that adds offset and length would
    // accept this read.
    EXPECT_EQ(r.U32(SIZE_MAX - 1), 0u);
    EXPECT_FALSE(r.Holds(4, 2));
    EXPECT_TRUE(r.Holds(1, 4));
    EXPECT_FALSE(r.Holds(SIZE_MAX, 2));
}

TEST(BigEndianReader, AReceivedSizeBeyondTheSpanIsCutToTheSpan) {
    const std::span<const std::uint8_t> first4(Bytes.data(), 4);
    const TBigEndianReader r(first4, 65536);
    EXPECT_EQ(r.Size(), 4u);
    EXPECT_EQ(r.U32(2), 0x03040000u);
}

TEST(BigEndianReader, MoreThanEightBytesKeepTheLastEight) {
    const TBigEndianReader r(Bytes, 10);
    // Bytes 01 to 0A are shifted in one after the other, and the first two drop out of the 64-bit
    // result.
    EXPECT_EQ(r.UInt(0, 10), 0x030405060708090Aull);
    EXPECT_EQ(r.UInt(0, 12), 0x05060708090A0000ull);  // the last two were not received
}

TEST(BigEndianReader, PartsEndAtTheirLengthAndAtTheParentsEnd) {
    const TBigEndianReader r(Bytes, 8);
    const TBigEndianReader part = r.Part(2, 3);
    EXPECT_EQ(part.Size(), 3u);
    EXPECT_EQ(part.U32(0), 0x03040500u);
    EXPECT_EQ(r.Part(6, 100).Size(), 2u);
    EXPECT_EQ(r.Part(8, 4).Size(), 0u);
    EXPECT_EQ(r.Part(SIZE_MAX, 4).U8(0), 0);
}

TEST(BigEndianReader, CopyFillsTheMissingPartWithZeros) {
    const TBigEndianReader r(Bytes, 6);
    std::array<std::uint8_t, 4> out{};
    r.Copy(4, out);
    EXPECT_EQ(out, (std::array<std::uint8_t, 4>{0x05, 0x06, 0, 0}));
    r.Copy(100, out);
    EXPECT_EQ(out, (std::array<std::uint8_t, 4>{0, 0, 0, 0}));
}

TEST(BigEndianReader, AnEmptyReaderReadsZero) {
    const TBigEndianReader r;
    EXPECT_EQ(r.U16(0), 0);
    EXPECT_TRUE(r.Empty());
}

}  // namespace
}  // namespace tallowmere
