// Random and mutated datagrams through every decoder: nothing may crash or read outside the
// datagram (the sanitizer build checks the reads), every row has one value per header, every
// value of a number, address or time field has that kind's text, which typed columns rely on,
// and the milliseconds of the times are one per time that has them, 0 to 999.
#include <gtest/gtest.h>

#include <cctype>
#include <random>
#include <string_view>

#include "V9Builders.h"
#include "decoding/fixed/MakeNetFlowParser.h"
#include "decoding/templates/TNetFlowV9Parser.h"

namespace tallowmere {
namespace {

using namespace test;

bool AllOf(std::string_view text, int (*test)(int)) {
    for (char c : text)
        if (test(static_cast<unsigned char>(c)) == 0) return false;
    return true;
}

// Groups of digits (test) of the given length between separators.
bool Grouped(std::string_view text, std::size_t groups, std::size_t length, char separator,
             int (*test)(int)) {
    if (text.size() != groups * (length + 1) - 1) return false;
    for (std::size_t g = 0; g < groups; ++g) {
        if (g > 0 && text[g * (length + 1) - 1] != separator) return false;
        if (!AllOf(text.substr(g * (length + 1), length), test)) return false;
    }
    return true;
}

int IsUpperHex(int c) {
    return std::isdigit(c) != 0 || (c >= 'A' && c <= 'F') ? 1 : 0;
}

bool HasItsKindsForm(const THeaderField& field, std::string_view text) {
    switch (field.Kind) {
        case TFieldKind::fkDecimal: {
            if (text.empty() || text.size() > 20 || !AllOf(text, std::isdigit)) return false;
            if (field.Bytes < 1 || field.Bytes > 8) return false;
            const unsigned long long value = std::stoull(std::string(text));
            return field.Bytes == 8 || value >> (8 * field.Bytes) == 0;
        }
        case TFieldKind::fkIPv4: {
            std::size_t dots = 0;
            for (char c : text) dots += c == '.';
            return dots == 3 && text.size() <= 15;
        }
        case TFieldKind::fkIPv6:
            return Grouped(text, 8, 4, ':', IsUpperHex);
        case TFieldKind::fkMac:
            return Grouped(text, 6, 2, ':', IsUpperHex);
        case TFieldKind::fkTime:
            return text.size() == 14 && AllOf(text, std::isdigit);
        case TFieldKind::fkTimeOrEmpty:
            return text.empty() || (text.size() == 14 && AllOf(text, std::isdigit));
        case TFieldKind::fkHex:
            return text.size() % 2 == 0 && AllOf(text, IsUpperHex);
        default:
            return true;
    }
}

void ExpectKindsForm(const THeaderList& headers, const TRow& row) {
    for (std::size_t i = 0; i < headers.size() && i < row.size(); ++i)
        ASSERT_TRUE(HasItsKindsForm(headers[i], row[i]))
            << headers[i].Name << " " << static_cast<int>(headers[i].Kind) << " \"" << row[i]
            << "\"";
}

// The milliseconds appended after the row's values: one per time that has them, 0 to 999, and
// empty exactly where the time is.
void ExpectMilliseconds(const THeaderList& headers, const TRow& row, const TRow& withMs) {
    ASSERT_EQ(withMs.size(), headers.size() + MillisecondFields(headers));
    std::size_t at = headers.size();
    for (std::size_t i = 0; i < headers.size(); ++i) {
        if (!headers[i].Milliseconds) continue;
        ASSERT_TRUE(headers[i].Kind == TFieldKind::fkTime ||
                    headers[i].Kind == TFieldKind::fkTimeOrEmpty)
            << headers[i].Name;
        const std::string_view ms = withMs[at++];
        ASSERT_EQ(ms.empty(), row[i].empty()) << headers[i].Name;
        if (ms.empty()) continue;
        ASSERT_TRUE(ms.size() <= 3 && AllOf(ms, std::isdigit) && (ms == "0" || ms[0] != '0'))
            << headers[i].Name << " \"" << ms << "\"";
    }
}

// The exact bytes, in a buffer of their own size, so that any read past them is caught.
void DecodeFixed(const std::vector<std::uint8_t>& datagram) {
    const std::uint16_t version = datagram.size() >= 2 ? (datagram[0] << 8 | datagram[1]) : 0;
    const auto parser = MakeNetFlowParser(version, datagram, datagram.size());
    if (!parser) return;
    const THeaderList headers = parser->Fields();
    for (int i = -1; i <= parser->Count(); ++i) {
        const auto row = parser->GetRow(i);
        if (i < 0 || i == parser->Count()) {
            ASSERT_FALSE(row);
        } else {
            ASSERT_TRUE(row);
            ASSERT_EQ(row->size(), headers.size());
            ExpectKindsForm(headers, *row);
            TRow withMs = *row;
            parser->AppendMilliseconds(i, withMs);
            ExpectMilliseconds(headers, *row, withMs);
        }
    }
}

void DecodeV9(const std::vector<std::uint8_t>& datagram, TNetFlowV9TemplateList& templates) {
    TNetFlowV9Parser parser(datagram, datagram.size(), templates);
    parser.ProcessFlowsets([](const TNetFlowV9Template& tpl, const TV9DataFlowSplitter& records) {
        const THeaderList headers = tpl.Headers();
        for (int j = 0; j < records.Count(); ++j) {
            const TRow row = records.GetData(j);
            ASSERT_EQ(row.size(), headers.size());
            ExpectKindsForm(headers, row);
            TRow withMs = row;
            records.AppendMilliseconds(j, withMs);
            ExpectMilliseconds(headers, row, withMs);
        }
    });
}

TEST(DecoderRobustness, RandomDatagramsOfEveryVersion) {
    std::mt19937 random(20240229);
    for (int round = 0; round < 3000; ++round) {
        std::vector<std::uint8_t> datagram(random() % 600);
        for (auto& b : datagram) b = static_cast<std::uint8_t>(random());
        if (datagram.size() >= 2) {
            constexpr std::uint8_t versions[] = {1, 5, 6, 7, 8};
            datagram[0] = 0;
            datagram[1] = versions[random() % 5];
        }
        if (datagram.size() >= 23 && random() % 2) datagram[22] = random() % 16;
        if (datagram.size() >= 4 && random() % 2) datagram[2] = 0;  // believable counts
        DecodeFixed(datagram);
        if (HasFatalFailure()) return;
    }
}

TEST(DecoderRobustness, MutatedV9DatagramsThroughOneTemplateList) {
    TDatagramBuilder b = V9Header();
    AddTemplateFlowset(b, {{256, {{8, 4}, {12, 4}, {27, 16}, {56, 6}, {21, 4}, {82, 8}, {61, 1}}},
                           {257, {{1, 8}, {104, 3}}}});
    AddOptionsTemplateFlowset(b, 258, {{1, 4}}, {{34, 4}, {35, 1}});
    AddDataFlowset(b, 256, std::vector<std::uint8_t>(43 * 3, 0x41), 1);
    AddDataFlowset(b, 257, std::vector<std::uint8_t>(11 * 5, 0x7F));
    AddDataFlowset(b, 258, std::vector<std::uint8_t>(9 * 2, 0x01), 2);
    const auto valid = b.Build();

    std::mt19937 random(1954);
    TNetFlowV9TemplateList templates;
    for (int round = 0; round < 5000; ++round) {
        std::vector<std::uint8_t> datagram = valid;
        const int flips = 1 + static_cast<int>(random() % 6);
        for (int f = 0; f < flips; ++f)
            datagram[random() % datagram.size()] = static_cast<std::uint8_t>(random());
        if (random() % 3 == 0) datagram.resize(random() % datagram.size());
        DecodeV9(datagram, templates);
        if (HasFatalFailure()) return;
    }
}

}  // namespace
}  // namespace tallowmere
