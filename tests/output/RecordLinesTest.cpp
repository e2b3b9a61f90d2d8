// The lines that the CSV and fixed-width formats write straight from a datagram's records are
// byte for byte the lines of those records' rows: random and mutated datagrams of every fixed
// version, of V9 and of IPFIX, every record of each, written one after another into one buffer.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "decoding/fixed/MakeNetFlowParser.h"
#include "decoding/fixed/TFixedLayoutParser.h"
#include "decoding/templates/TIpfixParser.h"
#include "decoding/templates/TNetFlowV9Parser.h"
#include "output/files/TCsvLineFormat.h"
#include "output/files/TFixedLineFormat.h"
#include "tests/decoding/IpfixBuilders.h"
#include "tests/decoding/V9Builders.h"

namespace tallowmere {
namespace {

using namespace test;

// Both formats of the stream whose header is headers.
struct TFormats {
    TCsvLineFormat Csv;
    TFixedLineFormat Fixed;
    explicit TFormats(const THeaderList& headers) : Fixed(headers) {}
};

// Every record's line by way of its row and straight from the records (in two runs, the first
// half and the rest), in both formats, with the ends of the lines; returns how many records were
// compared.
// append(style, lines, first, count) writes records first to first + count - 1 straight into
// lines.
template <typename TAppend, typename TRowOf>
int ExpectSameLines(const THeaderList& headers, TAppend append, int count, TRowOf rowOf) {
    const TFormats formats(headers);
    const TLineFormat* const both[] = {&formats.Csv, &formats.Fixed};
    for (const TLineFormat* format : both) {
        TLineBuffer fromRows;
        std::vector<std::size_t> ends;
        for (int i = 0; i < count; ++i) {
            format->Append(fromRows, rowOf(i));
            ends.push_back(fromRows.Size());
        }
        TLineBatch direct;
        direct.reserve(static_cast<std::size_t>(count));
        append(format->Style(), direct, 0, count / 2);
        append(format->Style(), direct, count / 2, count - count / 2);
        EXPECT_EQ(direct.Text.Text(), fromRows.Text())
            << (format == &formats.Csv ? "CSV" : "fixed width");
        EXPECT_EQ(direct.Ends, ends) << (format == &formats.Csv ? "CSV" : "fixed width");
    }
    return count;
}

int CompareFixed(const std::vector<std::uint8_t>& datagram, std::size_t received) {
    const std::uint16_t version = datagram.size() >= 2 ? (datagram[0] << 8 | datagram[1]) : 0;
    const auto parser = MakeNetFlowParser(version, datagram, received);
    if (!parser || !parser->WritesLines()) return 0;
    return ExpectSameLines(
        parser->Fields(),
        [&](const TLineStyle& style, TLineBatch& lines, int first, int count) {
            parser->AppendLines(style, lines, first, count);
        },
        parser->Count(), [&](int i) { return *parser->GetRow(i); });
}

int CompareSet(const TNetFlowV9Template& tpl, const TV9DataFlowSplitter& records) {
    if (!records.WritesWithoutRows()) return 0;
    return ExpectSameLines(
        tpl.Headers(),
        [&](const TLineStyle& style, TLineBatch& lines, int first, int count) {
            AppendRecordLines(style, lines, records, first, count);
        },
        records.Count(), [&](int i) { return records.GetData(i); });
}

TEST(RecordLines, FixedVersionsAsTheirRowsWrite) {
    std::mt19937 random(7301);
    int compared = 0;
    for (int round = 0; round < 3000; ++round) {
        std::vector<std::uint8_t> datagram(random() % 800);
        // Random bytes, all zeros or all ones: the shortest and the longest texts.
        const int fill = static_cast<int>(random() % 4);
        for (auto& b : datagram)
            b = fill == 0 ? 0 : fill == 1 ? 0xFF : static_cast<std::uint8_t>(random());
        if (datagram.size() >= 24) {
            constexpr std::uint8_t versions[] = {1, 5, 6, 7, 8};
            datagram[0] = 0;
            datagram[1] = versions[random() % 5];
            datagram[2] = 0;
            datagram[3] = static_cast<std::uint8_t>(random() % 40);       // believable counts
            datagram[22] = static_cast<std::uint8_t>(1 + random() % 14);  // V8 aggregations
        }
        // Fewer bytes received than the datagram holds cut its last record.
        const std::size_t received =
            random() % 4 == 0 && !datagram.empty() ? random() % datagram.size() : datagram.size();
        compared += CompareFixed(datagram, received);
        if (HasFailure()) return;
    }
    EXPECT_GT(compared, 10000);  // the rounds reached records, not only headers
}

TEST(RecordLines, MutatedV9SetsAsTheirRowsWrite) {
    // Every presentation but text: decimals of 1 to 16 bytes, addresses, times, hexadecimal of
    // short and long fields, MAC, names of values; and a template with a text field, whose
    // records go through rows.
    TDatagramBuilder b = V9Header();
    AddTemplateFlowset(b, {{256,
                            {{8, 4},
                             {12, 4},
                             {27, 16},
                             {56, 6},
                             {21, 4},
                             {22, 4},
                             {1, 8},
                             {2, 3},
                             {3, 16},
                             {5, 1},
                             {6, 2},
                             {31, 3},
                             {47, 9},
                             {61, 1},
                             {60, 5},
                             {7, 2},
                             {4, 1}}},
                           {257, {{1, 8}, {82, 6}, {4, 1}}}});
    AddOptionsTemplateFlowset(b, 258, {{1, 4}}, {{34, 4}, {35, 1}});
    AddDataFlowset(b, 256, std::vector<std::uint8_t>(91 * 3, 0x41), 1);
    AddDataFlowset(b, 257, std::vector<std::uint8_t>(15 * 2, 0x2C));
    AddDataFlowset(b, 258, std::vector<std::uint8_t>(9 * 2, 0x01), 2);
    const auto valid = b.Build();

    std::mt19937 random(4417);
    TNetFlowV9TemplateList templates;
    int compared = 0;
    int throughRows = 0;
    for (int round = 0; round < 4000; ++round) {
        std::vector<std::uint8_t> datagram = valid;
        // The header and templates mostly stay, so that the records' values are what changes.
        const int flips = 1 + static_cast<int>(random() % 12);
        for (int f = 0; f < flips; ++f) {
            const std::size_t at = round % 4 == 0 ? random() % datagram.size()
                                                  : 20 + 84 + random() % (datagram.size() - 104);
            datagram[at] = static_cast<std::uint8_t>(random());
        }
        if (random() % 5 == 0) datagram.resize(random() % datagram.size());
        TNetFlowV9Parser parser(datagram, datagram.size(), templates);
        parser.ProcessFlowsets([&](const TNetFlowV9Template& tpl, const TV9DataFlowSplitter& set) {
            if (!set.WritesWithoutRows()) ++throughRows;
            compared += CompareSet(tpl, set);
        });
        if (HasFailure()) return;
    }
    EXPECT_GT(compared, 5000);
    EXPECT_GT(throughRows, 0);
}

TEST(RecordLines, MutatedIpfixSetsAsTheirRowsWrite) {
    // Fields of variable length, IPFIX's times, an enterprise field, uptimes with and without
    // the exporter's init time (an options record that gives it comes first in the second
    // message).
    const TIpfixSpecifiers fields = {
        {8, 4},  {152, 8},      {153, 8},      {150, 4},       {156, 8}, {22, 4},
        {21, 4}, {1, Variable}, {2, 4},        {27, Variable}, {61, 1},  EnterpriseField(9, 12, 5),
        {56, 6}, {4, 1},        {3, Variable}, {7, 2}};
    std::vector<std::vector<std::uint8_t>> valid;
    for (const bool initTime : {false, true}) {
        TDatagramBuilder b = IpfixHeader();
        if (initTime) {
            AddIpfixOptionsTemplateSet(b, 301, 1, {{149, 4}, {160, 8}});
            AddDataSet(b, 301, TDatagramBuilder().U32(7).U64(1699990000000ULL).Build());
        }
        AddIpfixTemplateSet(b, 300, fields);
        const std::size_t set = BeginSet(b, 300);
        for (int r = 0; r < 4; ++r) {
            b.U32(0x0A000001 + r).U64(1700000000123ULL + r).U64(1700000000999ULL).U32(1700000000);
            b.U64(0xE34C8F00ULL << 32 | 0x80000000).U32(5000 + r).U32(90000);
            VariableValue(b, std::string(static_cast<std::size_t>(r * 3), '\x07'));
            b.U32(44);
            VariableValue(b, std::string(r == 3 ? 300 : 16, '\xFE'));
            b.U8(1).Bytes({1, 2, 3, 4, 5}).Bytes({0, 1, 2, 3, 4, 5}).U8(6);
            VariableValue(b, std::string(static_cast<std::size_t>(r), '\x01'));
            b.U16(443);
        }
        EndSet(b, set);
        valid.push_back(Finish(b));
    }

    std::mt19937 random(6007);
    int compared = 0;
    for (const auto& message0 : valid) {
        TNetFlowV9TemplateList templates;
        for (int round = 0; round < 3000; ++round) {
            std::vector<std::uint8_t> message = message0;
            const int flips = round == 0 ? 0 : 1 + static_cast<int>(random() % 10);
            for (int f = 0; f < flips; ++f)
                message[16 + random() % (message.size() - 16)] =
                    static_cast<std::uint8_t>(random());
            if (random() % 5 == 0) message.resize(16 + random() % (message.size() - 16));
            TIpfixParser parser(message, message.size(), templates);
            parser.ProcessSets([&](const TNetFlowV9Template& tpl, const TV9DataFlowSplitter& s) {
                compared += CompareSet(tpl, s);
            });
            if (HasFailure()) return;
        }
    }
    EXPECT_GT(compared, 3000);
}

}  // namespace
}  // namespace tallowmere
