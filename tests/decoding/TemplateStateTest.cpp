// The state file's bytes: what is written reads back whole, and a file cut short, changed in any
// byte, or holding a record that is no template is refused as a whole.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "decoding/templates/TemplateState.h"

namespace tallowmere {
namespace {

std::vector<std::uint8_t> Bytes(const std::string& text) {
    return {text.begin(), text.end()};
}

// V9 template 256: IPV4_SRC_ADDR, IPV4_DST_ADDR, IN_PKTS.
const std::vector<std::uint8_t> V9Record = {0x01, 0x00, 0x00, 0x03, 0, 8, 0, 4,
                                            0,    12,   0,    4,    0, 2, 0, 4};
// IPFIX options template 300: scope observationDomainId (149), then systemInitTimeMilliseconds.
const std::vector<std::uint8_t> IpfixOptions = {0x01, 0x2C, 0, 2, 0, 1, 0, 149, 0, 4, 0, 160, 0, 8};

std::vector<TStoredTemplate> Sample() {
    return {
        {"192.0.2.7 2055", 9, TStoredTemplate::skTemplate, 3, 1'766'000'000, V9Record},
        {"192.0.2.7 2055", 10, TStoredTemplate::skOptionsTemplate, 9, 1'766'000'100, IpfixOptions},
        {"2001:db8::1 4739",
         10,
         TStoredTemplate::skSystemInitTime,
         9,
         1'766'000'200,
         {0, 0, 1, 0x9B, 0x2E, 0x4A, 0x10, 0x00}},
        {"2001:db8::1 4739", 10, TStoredTemplate::skExportTime, 9, 1'766'000'250, {0x69, 0, 0, 1}},
    };
}

TEST(TemplateStateTest, WhatIsWrittenReadsBackWhole) {
    const std::string file = EncodeTemplateState(Sample(), 1'766'000'300);
    const TTemplateStateRead read = DecodeTemplateState(Bytes(file));
    ASSERT_TRUE(read.Ok) << read.Problem;
    EXPECT_EQ(read.Written, 1'766'000'300);
    ASSERT_EQ(read.Templates.size(), Sample().size());
    for (std::size_t k = 0; k < Sample().size(); ++k) {
        EXPECT_EQ(read.Templates[k].Source, Sample()[k].Source);
        EXPECT_EQ(read.Templates[k].Version, Sample()[k].Version);
        EXPECT_EQ(read.Templates[k].Kind, Sample()[k].Kind);
        EXPECT_EQ(read.Templates[k].Domain, Sample()[k].Domain);
        EXPECT_EQ(read.Templates[k].Received, Sample()[k].Received);
        EXPECT_EQ(read.Templates[k].Record, Sample()[k].Record);
    }
    EXPECT_EQ(read.Templates[0].TemplateId(), 256);
    EXPECT_EQ(read.Templates[1].TemplateId(), 300);
    EXPECT_EQ(read.Templates[3].TemplateId(), 0);
    EXPECT_FALSE(read.Templates[3].IsTemplate());
}

TEST(TemplateStateTest, EveryCutAndEveryChangedByteIsRefused) {
    const std::vector<std::uint8_t> file = Bytes(EncodeTemplateState(Sample(), 1'766'000'300));
    for (std::size_t n = 0; n < file.size(); ++n) {
        const std::vector<std::uint8_t> cut(file.begin(), file.begin() + static_cast<long>(n));
        EXPECT_FALSE(DecodeTemplateState(cut).Ok) << "cut to " << n;
        std::vector<std::uint8_t> changed = file;
        changed[n] ^= 0x01;
        EXPECT_FALSE(DecodeTemplateState(changed).Ok) << "byte " << n << " changed";
    }
}

TEST(TemplateStateTest, AnotherFormatVersionIsToldApart) {
    std::vector<std::uint8_t> file = Bytes(EncodeTemplateState(Sample(), 1'766'000'300));
    file[5] = 2;
    const TTemplateStateRead read = DecodeTemplateState(file);
    EXPECT_FALSE(read.Ok);
    EXPECT_TRUE(read.OtherVersion);
    EXPECT_NE(read.Problem.find("format version 2"), std::string::npos) << read.Problem;
}

TEST(TemplateStateTest, SealedFilesWhoseContentIsWrongAreRefused) {
    // A checksum that matches proves only that the bytes are as written.
    struct TCase {
        const char* Name;
        TStoredTemplate Template;
        const char* Problem;
    };
    std::vector<std::uint8_t> longer = V9Record;
    longer.push_back(0);
    std::vector<std::uint8_t> lowId = V9Record;
    lowId[0] = 0;
    const TCase cases[] = {
        {"a record longer than its template",
         {"s 1", 9, TStoredTemplate::skTemplate, 0, 1, longer},
         "no whole template"},
        {"a record cut short",
         {"s 1", 9, TStoredTemplate::skTemplate, 0, 1, {1, 0, 0, 3, 0, 8}},
         "no whole template"},
        {"an ID below 256", {"s 1", 9, TStoredTemplate::skTemplate, 0, 1, lowId}, "below 256"},
        {"an init time of V9",
         {"s 1", 9, TStoredTemplate::skSystemInitTime, 0, 1, {0, 0, 0, 0, 0, 0, 0, 1}},
         "system init time"},
        {"an export time of V9",
         {"s 1", 9, TStoredTemplate::skExportTime, 0, 1, {0, 0, 0, 1}},
         "export time"},
        {"an export time of 8 bytes",
         {"s 1", 10, TStoredTemplate::skExportTime, 0, 1, {0, 0, 0, 0, 0, 0, 0, 1}},
         "export time"},
        {"a version of 5", {"s 1", 5, TStoredTemplate::skTemplate, 0, 1, V9Record}, "version 5"},
        {"received after writing",
         {"s 1", 9, TStoredTemplate::skTemplate, 0, 9999, V9Record},
         "after the file was written"},
    };
    for (const TCase& c : cases) {
        const TTemplateStateRead read =
            DecodeTemplateState(Bytes(EncodeTemplateState({c.Template}, 5000)));
        EXPECT_FALSE(read.Ok) << c.Name;
        EXPECT_NE(read.Problem.find(c.Problem), std::string::npos)
            << c.Name << ": " << read.Problem;
    }
}

TEST(TemplateStateTest, ChecksumIsTheCommonCrc32) {
    EXPECT_EQ(Crc32(Bytes("123456789")), 0xCBF43926U);
}

}  // namespace
}  // namespace tallowmere
