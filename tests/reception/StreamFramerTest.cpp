// The framing of a TCP connection's bytes into messages: IPFIX by its length, syslog by octet
// counting or by line feeds; every split of the bytes across reads gives the same messages, and
// each malformed length ends the framing with its reason.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ReceptionTestSupport.h"
#include "reception/TStreamFramer.h"

namespace tallowmere {
namespace {

using namespace test;
using TKind = TStreamFramer::TKind;

std::vector<std::uint8_t> Bytes(const std::string& text) {
    return {text.begin(), text.end()};
}

// The messages the framer gives for the stream fed in pieces cut at the positions, then its end.
std::vector<std::string> Frame(TKind kind, const std::vector<std::uint8_t>& stream,
                               const std::vector<std::size_t>& cuts,
                               std::string* failure = nullptr) {
    TStreamFramer framer(kind);
    std::vector<std::string> messages;
    std::size_t from = 0;
    std::vector<std::size_t> ends = cuts;
    ends.push_back(stream.size());
    for (std::size_t end : ends) {
        framer.Append(std::span(stream).subspan(from, end - from));
        from = end;
        while (const auto m = framer.Next()) messages.emplace_back(m->begin(), m->end());
    }
    if (const auto last = framer.Last()) messages.emplace_back(last->begin(), last->end());
    if (failure) *failure = framer.Failure();
    return messages;
}

TBytes IpfixOfLength(std::size_t length, std::uint8_t fill) {
    TIpfixMessage m(7);
    m.Raw(TBytes(length - 16, fill));
    return m.Bytes();
}

// Each stream as one read, cut once at every byte, and a byte at a time.
void ExpectEverySplit(TKind kind, const std::vector<std::uint8_t>& stream,
                      const std::vector<std::string>& expected) {
    EXPECT_EQ(Frame(kind, stream, {}), expected);
    for (std::size_t cut = 0; cut <= stream.size(); ++cut)
        EXPECT_EQ(Frame(kind, stream, {cut}), expected) << "cut at " << cut;
    std::vector<std::size_t> everyByte;
    for (std::size_t i = 1; i < stream.size(); ++i) everyByte.push_back(i);
    EXPECT_EQ(Frame(kind, stream, everyByte), expected);
}

TEST(StreamFramer, IpfixMessagesSplitAnywhereComeOutWhole) {
    std::vector<std::uint8_t> stream;
    std::vector<std::string> expected;
    for (const auto& [length, fill] : {std::pair{16u, 0}, {17u, 1}, {300u, 2}, {16u, 3}}) {
        const TBytes m = IpfixOfLength(length, static_cast<std::uint8_t>(fill));
        stream.insert(stream.end(), m.begin(), m.end());
        expected.emplace_back(m.begin(), m.end());
    }
    ExpectEverySplit(TKind::Ipfix, stream, expected);
}

TEST(StreamFramer, SyslogByOctetCountingAndByLineFeedSplitAnywhereComeOutWhole) {
    ExpectEverySplit(TKind::Syslog, Bytes("11 <13>1 - - -2 ab12 line\nfeed ok5 <1>x "),
                     {"<13>1 - - -", "ab", "line\nfeed ok", "<1>x "});
    ExpectEverySplit(TKind::Syslog, Bytes("<13>first\r\n\n<14>second\n\r\n<15>third without end"),
                     {"<13>first", "<14>second", "<15>third without end"});
}

TEST(StreamFramer, TheLongestMessagesPassAndLongerOnesEndTheFraming) {
    const TBytes longest = IpfixOfLength(65535, 9);
    EXPECT_EQ(Frame(TKind::Ipfix, longest, {}).size(), 1u);
    const std::string text(65535, 'x');
    EXPECT_EQ(Frame(TKind::Syslog, Bytes("65535 " + text), {}), std::vector<std::string>{text});
    EXPECT_EQ(Frame(TKind::Syslog, Bytes(text + "\n"), {}), std::vector<std::string>{text});
    std::string failure;
    EXPECT_TRUE(Frame(TKind::Syslog, Bytes(text + "xx"), {}, &failure).empty());
    EXPECT_EQ(failure, "a syslog line of more than 65535 bytes without a line feed");
}

TEST(StreamFramer, EachMalformedLengthEndsTheFramingWithItsReason) {
    const struct {
        TKind Kind;
        std::vector<std::uint8_t> Stream;
        std::size_t Before;  // messages given out before it
        std::string Failure;
    } cases[] = {
        {TKind::Ipfix,
         {0, 10, 0, 0},
         0,
         "an IPFIX message length of 0 bytes, below its 16-byte header"},
        {TKind::Ipfix,
         {0, 10, 0, 1},
         0,
         "an IPFIX message length of 1 bytes, below its 16-byte header"},
        {TKind::Ipfix,
         {0, 10, 0, 15, 1, 2, 3},
         0,
         "an IPFIX message length of 15 bytes, below its 16-byte header"},
        {TKind::Ipfix,
         {0, 5, 0, 1, 0, 0},
         0,
         "a message of version 5 where an IPFIX message (version 10) must begin; NetFlow V5 to V9 "
         "have no framing over TCP, only IPFIX is received over TCP"},
        {TKind::Ipfix,
         {0, 9, 0, 2, 0, 0},
         0,
         "a message of version 9 where an IPFIX message (version 10) must begin; NetFlow V5 to V9 "
         "have no framing over TCP, only IPFIX is received over TCP"},
        {TKind::Syslog, Bytes("65536 x"), 0, "a syslog octet count above 65535"},
        {TKind::Syslog, Bytes("123456"), 0, "a syslog octet count above 65535"},
        {TKind::Syslog, Bytes("3 abc07 x"), 1,
         "a syslog frame that does not begin with its octet count"},
        {TKind::Syslog, Bytes("3 abc x"), 1,
         "a syslog frame that does not begin with its octet count"},
        {TKind::Syslog, Bytes("1x <13>"), 0,
         "a syslog frame that does not begin with its octet count"},
        {TKind::Syslog, Bytes("2 ab<13>line\n"), 1,
         "a syslog frame that does not begin with its octet count"},
    };
    for (const auto& c : cases) {
        std::string failure;
        const auto messages = Frame(c.Kind, c.Stream, {}, &failure);
        EXPECT_EQ(messages.size(), c.Before) << c.Failure;
        EXPECT_EQ(failure, c.Failure);
        // A valid message after the fault is not given out either: the stream has lost its place.
        TStreamFramer framer(c.Kind);
        framer.Append(c.Stream);
        while (framer.Next()) {
        }
        const TBytes next = IpfixOfLength(16, 0);
        framer.Append(next);
        EXPECT_FALSE(framer.Next().has_value()) << c.Failure;
    }
}

TEST(StreamFramer, AMessageCutOffByTheEndIsPendingNotGivenOut) {
    const TBytes m = IpfixOfLength(40, 1);
    TStreamFramer ipfix(TKind::Ipfix);
    ipfix.Append(std::span(m).first(30));
    EXPECT_FALSE(ipfix.Next().has_value());
    EXPECT_FALSE(ipfix.Last().has_value());
    EXPECT_EQ(ipfix.Pending(), 30u);
    TStreamFramer counted(TKind::Syslog);
    const auto text = Bytes("10 <13>abc");
    counted.Append(text);
    EXPECT_FALSE(counted.Next().has_value());
    EXPECT_FALSE(counted.Last().has_value());
    EXPECT_TRUE(counted.OctetCounting());
    EXPECT_EQ(counted.Pending(), text.size());
}

}  // namespace
}  // namespace tallowmere
