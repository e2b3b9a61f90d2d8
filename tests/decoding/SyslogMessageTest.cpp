// Syslog messages of RFC 5424 and RFC 3164 read into their fields, and those that fit neither
// kept whole: a table of messages as senders write them and the fields each must give.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "decoding/syslog/SyslogMessage.h"
#include "decoding/syslog/TSyslogParser.h"

namespace tallowmere {
namespace {

// The collector's zone for year-less timestamps: one hour east of UTC, so that reading them
// as local time shows.
class SyslogMessageTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* zone = std::getenv("TZ");
        if (zone) FZone = zone;
        FHadZone = zone != nullptr;
        setenv("TZ", "CET-1", 1);
        tzset();
    }
    void TearDown() override {
        if (FHadZone) {
            setenv("TZ", FZone.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

  private:
    std::string FZone;
    bool FHadZone = false;
};

struct TCase {
    std::string Text;
    std::int64_t Received;  // UTC seconds
    // Facility, Severity, Timestamp, TimestampUTC, Hostname, AppName, ProcId, MsgId,
    // StructuredData, Message
    std::vector<std::string> Fields;
};

std::vector<std::string> FieldsOf(const TSyslogMessage& m) {
    return {m.Facility,
            m.Severity,
            std::string(m.Timestamp),
            m.TimestampUtc,
            std::string(m.Hostname),
            std::string(m.AppName),
            std::string(m.ProcId),
            std::string(m.MsgId),
            std::string(m.StructuredData),
            std::string(m.Message)};
}

TEST_F(SyslogMessageTest, EveryFormSendersWriteGivesItsFields) {
    const std::int64_t december = UtcSeconds(2026, 12, 20, 19, 50, 0);
    const std::int64_t january = UtcSeconds(2027, 1, 1, 0, 30, 0);
    const TCase cases[] = {
        // RFC 5424 as util-linux logger sends it.
        {"<156>1 2026-12-20T19:41:37.968883+00:00 vm app 32612 - [timeQuality tzKnown=\"1\" "
         "isSynced=\"0\"] hello, w\xC3\xB6rld",
         december,
         {"19", "4", "2026-12-20T19:41:37.968883+00:00", "20261220194137.968883", "vm", "app",
          "32612", "", "[timeQuality tzKnown=\"1\" isSynced=\"0\"]", "hello, w\xC3\xB6rld"}},
        // RFC 5424's own examples: an offset west of UTC, a BOM before the message.
        {"<34>1 2003-10-11T22:14:15.003-07:00 mymachine.example.com su - ID47 - "
         "\xEF\xBB\xBF'su root' failed for lonvick on /dev/pts/8",
         december,
         {"4", "2", "2003-10-11T22:14:15.003-07:00", "20031012051415.003", "mymachine.example.com",
          "su", "", "ID47", "", "'su root' failed for lonvick on /dev/pts/8"}},
        {"<165>1 2003-08-24T05:14:15Z host app 8710 - [exampleSDID@32473 iut=\"3\" "
         "eventSource=\"Application\"][examplePriority@32473 class=\"hi\\\"g\\]h\"]",
         december,
         {"20", "5", "2003-08-24T05:14:15Z", "20030824051415", "host", "app", "8710", "",
          "[exampleSDID@32473 iut=\"3\" eventSource=\"Application\"][examplePriority@32473 "
          "class=\"hi\\\"g\\]h\"]",
          ""}},
        {"<13>1 - - - - - -", december, {"1", "5", "", "", "", "", "", "", "", ""}},
        {"<0>1 - h a - - - tab\there\x01 and a bell\a",
         december,
         {"0", "0", "", "", "h", "a", "", "", "", "tab\there\x01 and a bell\a"}},
        // RFC 3164: with a hostname, without one, a day padded with a space, a year-less
        // timestamp of last year, a full timestamp in its place.
        {"<156>Dec 20 19:41:37 vm app[32606]: hello, w\xC3\xB6rld",
         december,
         {"19", "4", "Dec 20 19:41:37", "20261220184137", "vm", "app", "32606", "", "",
          "hello, w\xC3\xB6rld"}},
        {"<13>Dec  5 01:02:03 app: text",
         december,
         {"1", "5", "Dec  5 01:02:03", "20261205000203", "", "app", "", "", "", "text"}},
        {"<13>Dec 31 23:59:59 host cron[1]: x",
         january,
         {"1", "5", "Dec 31 23:59:59", "20261231225959", "host", "cron", "1", "", "", "x"}},
        {"<13>Jan  1 00:00:10 host app: early",
         UtcSeconds(2026, 12, 31, 22, 59, 55),
         {"1", "5", "Jan  1 00:00:10", "20261231230010", "host", "app", "", "", "", "early"}},
        {"<30>2026-12-20T19:41:37.5+01:00 host daemon[7]: started",
         december,
         {"3", "6", "2026-12-20T19:41:37.5+01:00", "20261220184137.5", "host", "daemon", "7", "",
          "", "started"}},
        {"<13>Dec 20 19:41:37 host a message without a tag",
         december,
         {"1", "5", "Dec 20 19:41:37", "20261220184137", "host", "", "", "", "",
          "a message without a tag"}},
        // A relay's form of a tag (rsyslog forwarding a message it received as RFC 5424): a
        // "[pid]" of digits and a space, no colon. Everything else without the colon is no tag.
        {"<156>Jan  3 23:09:32 vm router7[4242] case2: link down",
         january,
         {"19", "4", "Jan  3 23:09:32", "20270103220932", "vm", "router7", "4242", "", "",
          "case2: link down"}},
        {"<156>Jan  3 23:09:32 vm router7[4242]: case2: link down",
         january,
         {"19", "4", "Jan  3 23:09:32", "20270103220932", "vm", "router7", "4242", "", "",
          "case2: link down"}},
        {"<156>Jan  3 23:09:32 vm router7: case2: link down",
         january,
         {"19", "4", "Jan  3 23:09:32", "20270103220932", "vm", "router7", "", "", "",
          "case2: link down"}},
        {"<156>Jan  3 23:09:32 router7[4242] without a hostname",
         january,
         {"19", "4", "Jan  3 23:09:32", "20270103220932", "", "router7", "4242", "", "",
          "without a hostname"}},
        {"<156>Jan  3 23:09:32 vm router7[4242]  two blanks",
         january,
         {"19", "4", "Jan  3 23:09:32", "20270103220932", "vm", "router7", "4242", "", "",
          " two blanks"}},
        {"<13>Jan  3 23:09:32 vm router7 link down",
         january,
         {"1", "5", "Jan  3 23:09:32", "20270103220932", "vm", "", "", "", "",
          "router7 link down"}},
        {"<13>Jan  3 23:09:32 vm item[abc] is not a pid",
         january,
         {"1", "5", "Jan  3 23:09:32", "20270103220932", "vm", "", "", "", "",
          "item[abc] is not a pid"}},
        {"<13>Jan  3 23:09:32 vm item[12]x no blank after it",
         january,
         {"1", "5", "Jan  3 23:09:32", "20270103220932", "vm", "", "", "", "",
          "item[12]x no blank after it"}},
        {"<13>Jan  3 23:09:32 vm item[12]",
         january,
         {"1", "5", "Jan  3 23:09:32", "20270103220932", "vm", "", "", "", "", "item[12]"}},
        {"<13>Jan  3 23:09:32 vm [12] no name",
         january,
         {"1", "5", "Jan  3 23:09:32", "20270103220932", "vm", "", "", "", "", "[12] no name"}},
        // A priority alone, and bodies of neither form after a priority: kept after it.
        {"<13>just text", december, {"1", "5", "", "", "", "", "", "", "", "just text"}},
        {"<13>1 2026-13-45T00:00:00Z host app - - - msg",
         december,
         {"1", "5", "", "", "", "", "", "", "", "1 2026-13-45T00:00:00Z host app - - - msg"}},
        {"<13>1 - h a p m [id x=\"y] rest",
         december,
         {"1", "5", "", "", "", "", "", "", "", "1 - h a p m [id x=\"y] rest"}},
        {"<13>1 - h a p m -rest",
         december,
         {"1", "5", "", "", "", "", "", "", "", "1 - h a p m -rest"}},
        {"<13>Dec 20 19:41:3 host app: x",
         december,
         {"1", "5", "", "", "", "", "", "", "", "Dec 20 19:41:3 host app: x"}},
        // No valid priority: the whole text is the message.
        {"no priority at all",
         december,
         {"", "", "", "", "", "", "", "", "", "no priority at all"}},
        {"<192>too high", december, {"", "", "", "", "", "", "", "", "", "<192>too high"}},
        {"<13", december, {"", "", "", "", "", "", "", "", "", "<13"}},
        {"<>x", december, {"", "", "", "", "", "", "", "", "", "<>x"}},
        {"", december, {"", "", "", "", "", "", "", "", "", ""}},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(FieldsOf(ReadSyslogMessage(c.Text, c.Received)), c.Fields) << c.Text;
}

TEST_F(SyslogMessageTest, TrailersAreCutAndNothingElse) {
    const std::pair<std::string, std::string> cases[] = {
        {"a", "a"},
        {"a\n", "a"},
        {"a\r\n", "a"},
        {std::string("a\0\0", 3), "a"},
        {"a\n\n", "a"},
        {"a\r", "a\r"},
        {" a b \t", " a b \t"},
        {"\n", ""},
        {"line\nnext", "line\nnext"},
    };
    for (const auto& [text, cut] : cases) EXPECT_EQ(WithoutSyslogTrailer(text), cut) << text;
}

TEST_F(SyslogMessageTest, UtcTimesRoundTripOverCenturiesAndLeapDays) {
    const struct {
        int Y, M, D, h, m, s;
        const char* Text;
    } cases[] = {
        {1970, 1, 1, 0, 0, 0, "19700101000000"},    {2000, 2, 29, 12, 0, 1, "20000229120001"},
        {2100, 3, 1, 23, 59, 59, "21000301235959"}, {1969, 12, 31, 23, 59, 59, "19691231235959"},
        {9999, 12, 31, 0, 0, 0, "99991231000000"},  {2026, 12, 20, 19, 41, 37, "20261220194137"},
        {0, 1, 1, 0, 0, 0, "00000101000000"},       {10000, 1, 1, 0, 0, 9, "100000101000009"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(UtcTimestampText(UtcSeconds(c.Y, c.M, c.D, c.h, c.m, c.s)), c.Text);
    EXPECT_EQ(UtcSeconds(2026, 12, 20, 19, 41, 37), 1797795697);
}

TEST_F(SyslogMessageTest, TheRowHoldsReceiptSenderAndEveryField) {
    const std::string text = "<14>1 2026-12-20T19:41:37Z h app 1 M1 - body\r\n";
    std::vector<std::uint8_t> buffer(text.begin(), text.end());
    buffer.resize(buffer.size() + 64, 0);
    const std::int64_t micros = UtcSeconds(2026, 12, 20, 19, 41, 38) * 1000000 + 250999;
    const TSyslogParser parser(buffer, text.size(), micros, "192.0.2.7");
    ASSERT_EQ(parser.Count(), 1);
    TRow row;
    ASSERT_TRUE(parser.FillRow(0, row));
    EXPECT_FALSE(parser.FillRow(1, row));
    EXPECT_EQ(row, (TRow{"20261220194138.250", "192.0.2.7", "1", "6", "2026-12-20T19:41:37Z",
                         "20261220194137", "h", "app", "1", "M1", "", "body"}));
    ASSERT_EQ(parser.Fields().size(), row.size());
    for (std::size_t i = 0; i < row.size(); ++i)
        EXPECT_LE(static_cast<int>(row[i].size()), parser.Fields()[i].Width) << i;
}

}  // namespace
}  // namespace tallowmere
