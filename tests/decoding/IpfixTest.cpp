// IPFIX messages: the header and set readers, templates and options templates with enterprise
// and variable-length fields, withdrawals, observation domains, times, and every malformed
// length, driven the way a receiver drives them.
#include <gtest/gtest.h>

#include "IpfixBuilders.h"
#include "decoding/templates/TIpfixParser.h"

namespace tallowmere {
namespace {

using namespace test;

struct TDataSet {
    std::uint16_t TemplateId;
    THeaderList Headers;
    std::vector<TRow> Rows;
    std::vector<TRow> Milliseconds;  // of each record's times that have them
};

struct TDecoded {
    std::vector<TDataSet> Sets;
    std::vector<std::string> Problems;
};

TDecoded Decode(const std::vector<std::uint8_t>& message, TNetFlowV9TemplateList& templates,
                std::size_t received) {
    const auto buffer = InReceiveBuffer(message);
    TIpfixParser parser(buffer, received, templates);
    TDecoded out;
    parser.ProcessSets([&](const TNetFlowV9Template& tpl, const TV9DataFlowSplitter& records) {
        TDataSet& f = out.Sets.emplace_back();
        f.TemplateId = tpl.TemplateId();
        f.Headers = tpl.Headers();
        for (int j = 0; j < records.Count(); ++j) {
            f.Rows.push_back(records.GetData(j));
            records.AppendMilliseconds(j, f.Milliseconds.emplace_back());
        }
    });
    out.Problems = parser.Problems();
    return out;
}

TDecoded Decode(const std::vector<std::uint8_t>& message, TNetFlowV9TemplateList& templates) {
    return Decode(message, templates, message.size());
}

TDecoded Decode(const std::vector<std::uint8_t>& message) {
    TNetFlowV9TemplateList templates;
    return Decode(message, templates);
}

std::vector<std::string> Names(const THeaderList& headers) {
    std::vector<std::string> names;
    for (const auto& h : headers) names.push_back(h.Name);
    return names;
}

std::vector<int> Widths(const THeaderList& headers) {
    std::vector<int> widths;
    for (const auto& h : headers) widths.push_back(h.Width);
    return widths;
}

const TIpfixSpecifiers Flow = {{8, 4}, {12, 4}, {7, 2}, {4, 1}, {1, 8}};

std::vector<std::uint8_t> FlowRecord(std::uint8_t last, std::uint64_t octets) {
    return TDatagramBuilder()
        .IPv4(10, 0, 0, last)
        .IPv4(192, 0, 2, 1)
        .U16(443)
        .U8(6)
        .U64(octets)
        .Build();
}

TEST(Ipfix, HeaderTemplateAndDataWithPadding) {
    TDatagramBuilder b = IpfixHeader(7, 1700000000);
    AddIpfixTemplateSet(b, 256, Flow);
    auto records = FlowRecord(1, 1500);
    const auto second = FlowRecord(2, 18446744073709551615ULL);
    records.insert(records.end(), second.begin(), second.end());
    AddDataSet(b, 256, records, 3);  // padding shorter than a record
    const auto message = Finish(b);
    TNetFlowV9TemplateList templates;
    const auto buffer = InReceiveBuffer(message);
    const TIpfixParser parser(buffer, message.size(), templates);
    EXPECT_EQ(parser.Version(), 10);
    EXPECT_EQ(parser.MessageLength(), message.size());
    EXPECT_EQ(parser.ExportTime(), 1700000000u);
    EXPECT_EQ(parser.ObservationDomain(), 7u);
    EXPECT_EQ(parser.Count(), 2);
    EXPECT_FALSE(parser.GetSet(2));

    const TDecoded d = Decode(message);
    EXPECT_TRUE(d.Problems.empty());
    ASSERT_EQ(d.Sets.size(), 1u);
    EXPECT_EQ(Names(d.Sets[0].Headers),
              (std::vector<std::string>{"IPV4_SRC_ADDR", "IPV4_DST_ADDR", "L4_SRC_PORT", "PROTOCOL",
                                        "IN_BYTES"}));
    EXPECT_EQ(d.Sets[0].Rows,
              (std::vector<TRow>{{"10.0.0.1", "192.0.2.1", "443", "6", "1500"},
                                 {"10.0.0.2", "192.0.2.1", "443", "6", "18446744073709551615"}}));
}

// IPFIX times are absolute: seconds, milliseconds, NTP times for micro- and nanoseconds, and
// uptimes that count from the system init time of the exporter's options data.
TEST(Ipfix, TimesAreWrittenAsUtcTimes) {
    const TIpfixSpecifiers times = {{150, 4}, {153, 8}, {154, 8}, {157, 8}, {22, 4}};
    const auto record = [] {
        return TDatagramBuilder()
            .U32(1700000000)
            .U64(1700000001999ULL)
            .U32(1700000002U + 2208988800U)
            .U32(0x80000000)
            .U32(1700000003U + 2208988800U)
            .U32(0xFFFFFFFF)
            .U32(61750)  // 61.75 s after the init time
            .Build();
    };
    TNetFlowV9TemplateList templates;
    TDatagramBuilder before = IpfixHeader();
    AddIpfixTemplateSet(before, 256, times);
    AddDataSet(before, 256, record());
    const TDecoded early = Decode(Finish(before), templates);
    ASSERT_EQ(early.Sets.size(), 1u);
    EXPECT_EQ(Names(early.Sets[0].Headers),
              (std::vector<std::string>{"flowStartSeconds", "flowEndMilliseconds",
                                        "flowStartMicroseconds", "flowEndNanoseconds",
                                        "FIRST_SWITCHED"}));
    EXPECT_EQ(Widths(early.Sets[0].Headers), (std::vector<int>{14, 14, 14, 14, 14}));
    // Without the init time an uptime has no time of day.
    EXPECT_EQ(early.Sets[0].Rows, (std::vector<TRow>{{"20231114221320", "20231114221321",
                                                      "20231114221322", "20231114221323", ""}}));
    // The milliseconds within those seconds: none for whole seconds, the fraction of an NTP
    // time cut to the millisecond, none yet for the uptime.
    std::vector<bool> withMs;
    for (const THeaderField& h : early.Sets[0].Headers) withMs.push_back(h.Milliseconds);
    EXPECT_EQ(withMs, (std::vector<bool>{false, true, true, true, true}));
    EXPECT_EQ(early.Sets[0].Milliseconds, (std::vector<TRow>{{"999", "500", "999", ""}}));

    TDatagramBuilder after = IpfixHeader();
    AddIpfixOptionsTemplateSet(after, 257, 1, {{143, 4}, {160, 8}});
    AddDataSet(after, 257, TDatagramBuilder().U32(1).U64(1699999990500ULL).Build());
    AddDataSet(after, 256, record());
    const TDecoded late = Decode(Finish(after), templates);
    ASSERT_EQ(late.Sets.size(), 2u);
    EXPECT_EQ(Names(late.Sets[0].Headers),
              (std::vector<std::string>{"Scope: meteringProcessId", "systemInitTimeMilliseconds"}));
    EXPECT_EQ(late.Sets[0].Rows, (std::vector<TRow>{{"1", "20231114221310"}}));
    EXPECT_EQ(late.Sets[1].Rows[0][4], "20231114221412");  // 1699999990.5 + 61.75 s
    EXPECT_EQ(late.Sets[0].Milliseconds, (std::vector<TRow>{{"500"}}));
    EXPECT_EQ(late.Sets[1].Milliseconds, (std::vector<TRow>{{"999", "500", "999", "250"}}));
    // Another observation domain has an init time of its own.
    EXPECT_FALSE(templates.SystemInitTime(8));
}

TEST(Ipfix, VariableLengthAndEnterpriseFields) {
    const TIpfixSpecifiers fields = {{82, Variable},
                                     EnterpriseField(32473, 1, Variable),
                                     EnterpriseField(9, 12, 2),
                                     {96, Variable},
                                     {8, 4}};
    TDatagramBuilder b = IpfixHeader();
    AddIpfixTemplateSet(b, 300, fields);
    TDatagramBuilder records;
    VariableValue(records, "eth0");
    records.U8(3).Bytes({0xAB, 0xCD, 0xEF}).Bytes({0x0A, 0x0B});
    VariableValue(records, std::string(300, 'x'));  // the three-byte length form
    records.IPv4(192, 0, 2, 9);
    VariableValue(records, "");
    records.U8(0).Bytes({0x00, 0x01});
    VariableValue(records, "a");
    records.IPv4(192, 0, 2, 10);
    AddDataSet(b, 300, records.Build());
    const TDecoded d = Decode(Finish(b));
    EXPECT_TRUE(d.Problems.empty());
    ASSERT_EQ(d.Sets.size(), 1u);
    EXPECT_EQ(Names(d.Sets[0].Headers),
              (std::vector<std::string>{"IF_NAME", "E32473_1", "E9_12", "APPLICATION_NAME",
                                        "IPV4_SRC_ADDR"}));
    EXPECT_EQ(Widths(d.Sets[0].Headers), (std::vector<int>{64, 64, 4, 64, 15}));
    EXPECT_EQ(d.Sets[0].Rows,
              (std::vector<TRow>{{"eth0", "ABCDEF", "0A0B", std::string(300, 'x'), "192.0.2.9"},
                                 {"", "", "0001", "a", "192.0.2.10"}}));
}

TEST(Ipfix, OptionsTemplatesCountTheirScopeAmongTheirFields) {
    TDatagramBuilder b = IpfixHeader();
    AddIpfixOptionsTemplateSet(b, 400, 2, {{149, 4}, {10, 2}, {82, Variable}, {305, 4}});
    TDatagramBuilder record;
    record.U32(7).U16(3);
    VariableValue(record, "ge-0/0/1");
    record.U32(100);
    AddDataSet(b, 400, record.Build());
    const TDecoded d = Decode(Finish(b));
    ASSERT_EQ(d.Sets.size(), 1u);
    EXPECT_EQ(Names(d.Sets[0].Headers),
              (std::vector<std::string>{"Scope: observationDomainId", "Scope: INPUT_SNMP",
                                        "IF_NAME", "samplingPacketInterval"}));
    EXPECT_EQ(d.Sets[0].Rows, (std::vector<TRow>{{"7", "3", "ge-0/0/1", "100"}}));
}

TEST(Ipfix, WithdrawalsForgetOneTemplateOrEveryTemplateOfTheirKind) {
    TNetFlowV9TemplateList templates;
    TDatagramBuilder learn = IpfixHeader();
    AddIpfixTemplateSet(learn, 256, Flow);
    AddIpfixTemplateSet(learn, 257, Flow);
    AddIpfixOptionsTemplateSet(learn, 258, 1, {{149, 4}, {305, 4}});
    Decode(Finish(learn), templates);
    ASSERT_EQ(templates.Count(), 3);

    TDatagramBuilder one = IpfixHeader();
    AddWithdrawal(one, 2, 256);
    AddDataSet(one, 256, FlowRecord(1, 1));  // withdrawn before its data: skipped
    AddDataSet(one, 257, FlowRecord(2, 2));
    const TDecoded afterOne = Decode(Finish(one), templates);
    ASSERT_EQ(afterOne.Sets.size(), 1u);
    EXPECT_EQ(afterOne.Sets[0].TemplateId, 257);

    TDatagramBuilder all = IpfixHeader();
    AddWithdrawal(all, 2, 2);  // every template, not the options templates
    Decode(Finish(all), templates);
    EXPECT_FALSE(templates.GetTemplate(257, 7));
    EXPECT_TRUE(templates.GetTemplate(258, 7));
    TDatagramBuilder options = IpfixHeader();
    AddWithdrawal(options, 3, 3);
    Decode(Finish(options), templates);
    EXPECT_EQ(templates.Count(), 0);
}

TEST(Ipfix, TemplatesAreScopedByObservationDomain) {
    TNetFlowV9TemplateList templates;
    TDatagramBuilder one = IpfixHeader(1);
    AddIpfixTemplateSet(one, 300, {{8, 4}, {12, 4}, {1, 4}});
    Decode(Finish(one), templates);
    TDatagramBuilder two = IpfixHeader(2);
    AddIpfixTemplateSet(two, 300, {{1, 4}, {2, 4}, {4, 1}, {7, 2}});
    Decode(Finish(two), templates);
    TDatagramBuilder data = IpfixHeader(1);
    AddDataSet(data, 300, TDatagramBuilder().IPv4(10, 0, 0, 1).IPv4(10, 0, 0, 2).U32(5).Build());
    const TDecoded d = Decode(Finish(data), templates);
    ASSERT_EQ(d.Sets.size(), 1u);
    EXPECT_EQ(d.Sets[0].Rows, (std::vector<TRow>{{"10.0.0.1", "10.0.0.2", "5"}}));
}

// Every malformed length drops what cannot be read, keeps what came before it, and says why.
TEST(Ipfix, MalformedLengthsAreReportedAndReadNoFurther) {
    const auto withData = [](TDatagramBuilder b) {
        AddIpfixTemplateSet(b, 256, Flow);
        AddDataSet(b, 256, FlowRecord(1, 1));
        return b;
    };
    struct TCase {
        const char* Name;
        std::vector<std::uint8_t> Message;
        std::size_t Received;  // 0: the whole message
        std::size_t Rows;
        const char* Problem;
    };
    std::vector<TCase> cases;
    {
        TDatagramBuilder b = withData(IpfixHeader());
        cases.push_back({"shorter than the header",
                         std::vector<std::uint8_t>(b.Data().begin(), b.Data().begin() + 12), 0, 0,
                         "shorter than the 16-byte IPFIX header"});
    }
    {
        TDatagramBuilder b = withData(IpfixHeader());
        b.PatchU16(2, 12);
        cases.push_back({"message length below the header", b.Build(), 0, 0,
                         "The message length 12 is shorter"});
    }
    {
        TDatagramBuilder b = withData(IpfixHeader());
        const auto whole = Finish(b);
        cases.push_back(
            {"message cut by the datagram's end", whole, whole.size() - 5, 0, "exceeds the"});
    }
    {
        TDatagramBuilder b = withData(IpfixHeader());
        b.U16(256).U16(2);
        cases.push_back({"set length below 4", Finish(b), 0, 1, "shorter than its header"});
    }
    {
        TDatagramBuilder b = withData(IpfixHeader());
        b.U16(256).U16(200).Zeros(8);
        cases.push_back(
            {"set past the message", Finish(b), 0, 1, "runs past the end of the message"});
    }
    {
        TDatagramBuilder b = withData(IpfixHeader());
        b.U16(256).U16(0);
        b.Zeros(0);
        auto m = Finish(b);
        m.pop_back();
        m.pop_back();
        m[3] = static_cast<std::uint8_t>(m.size());
        cases.push_back({"bytes too few for a set header", m, 0, 1, "too few for a set header"});
    }
    {
        TDatagramBuilder b = withData(IpfixHeader());
        const std::size_t start = BeginSet(b, 2);
        b.U16(500).U16(9).U16(8).U16(4);  // nine fields announced, one there
        EndSet(b, start);
        cases.push_back({"field count that cannot fit", Finish(b), 0, 1, "announces 9 fields"});
    }
    {
        TDatagramBuilder b = withData(IpfixHeader());
        const std::size_t start = BeginSet(b, 2);
        b.U16(501).U16(1).U16(0x8000 | 5).U16(4).U16(0);  // enterprise number cut short
        EndSet(b, start);
        cases.push_back({"enterprise number past the set", Finish(b), 0, 1, "announces 1 fields"});
    }
    {
        TDatagramBuilder b = withData(IpfixHeader());
        AddIpfixOptionsTemplateSet(b, 502, 0, {{149, 4}});
        cases.push_back({"no scope field", Finish(b), 0, 1, "scope field count of 0 for 1"});
    }
    {
        TDatagramBuilder b = withData(IpfixHeader());
        AddIpfixTemplateSet(b, 255, Flow);
        cases.push_back({"template ID below 256", Finish(b), 0, 1, "ID below 256"});
    }
    {
        TDatagramBuilder b = withData(IpfixHeader());
        AddIpfixTemplateSet(b, 600, {{82, Variable}, {8, 4}});
        TDatagramBuilder records;
        VariableValue(records, "eth0").IPv4(1, 2, 3, 4);
        records.U8(255).U16(1000).Text("cut");  // runs past the set
        AddDataSet(b, 600, records.Build());
        cases.push_back(
            {"variable length past the set", Finish(b), 0, 2, "runs past the end of the set"});
    }
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TNetFlowV9TemplateList templates;
        const TDecoded d = Decode(c.Message, templates, c.Received ? c.Received : c.Message.size());
        std::size_t rows = 0;
        for (const TDataSet& s : d.Sets) rows += s.Rows.size();
        EXPECT_EQ(rows, c.Rows);
        std::string said;
        for (const std::string& p : d.Problems) said += p + "\n";
        EXPECT_NE(said.find(c.Problem), std::string::npos) << said;
    }
}

TEST(Ipfix, ZeroPaddingAfterTemplateRecordsIsNoProblem) {
    TDatagramBuilder b = IpfixHeader();
    const std::size_t start = BeginSet(b, 2);
    b.U16(256).U16(1).U16(8).U16(4).Zeros(8);
    EndSet(b, start);
    AddDataSet(b, 256, {1, 2, 3, 4});
    const TDecoded d = Decode(Finish(b));
    EXPECT_TRUE(d.Problems.empty());
    ASSERT_EQ(d.Sets.size(), 1u);
    EXPECT_EQ(d.Sets[0].Rows, (std::vector<TRow>{{"1.2.3.4"}}));
}

}  // namespace
}  // namespace tallowmere
