// The columns appended to rows: one vocabulary whatever the family, where each family's inputs
// are found, names kept unique beside a record's own, and the values of a row from every
// provider (a route source of the test's own stands in for the BMP listener).
#include <gtest/gtest.h>

#include "EnrichmentTestSupport.h"
#include "TestRoutes.h"
#include "enrichment/TEnrichment.h"
#include "tests/bmp/BmpBuilder.h"
#include "tests/bmp/BmpSession.h"

namespace tallowmere {
namespace {

THeaderList Fields(std::initializer_list<const char*> names) {
    THeaderList headers;
    for (const char* n : names) headers.push_back({n, 15, TFieldKind::fkText});
    return headers;
}

TEST(EnrichmentColumns, EveryFamilysFieldsAreFoundAndSyslogHasNone) {
    struct TCase {
        const char* Family;
        THeaderList Headers;
        std::array<int, eiInputCount> First;
    } cases[] = {
        {"V5",
         Fields({"SrcAddress", "DstAddress", "NextHop", "InputSnmpIf", "OutputSnmpIf", "SrcAS"}),
         {0, 1, 3, 4, -1}},
        {"V8 destination", Fields({"DstPrefix", "DstAddress", "OutputSnmpIf"}), {-1, 1, -1, 2, -1}},
        {"V9",
         Fields({"IPV4_SRC_ADDR", "IPV4_DST_ADDR", "INPUT_SNMP", "OUTPUT_SNMP"}),
         {0, 1, 2, 3, -1}},
        {"sFlow",
         Fields({"AGENT_ADDRESS", "INPUT_SNMP", "OUTPUT_SNMP", "IPV4_SRC_ADDR", "IPV4_DST_ADDR",
                 "IPV6_SRC_ADDR", "IPV6_DST_ADDR"}),
         {3, 4, 1, 2, 0}},
        {"syslog", Fields({"Facility", "Severity", "Host", "Message"}), {-1, -1, -1, -1, -1}},
    };
    for (const TCase& c : cases) {
        const TEnrichmentInputs inputs = EnrichmentInputsOf(c.Headers);
        for (int i = 0; i < eiInputCount; ++i)
            EXPECT_EQ(inputs.Fields[static_cast<std::size_t>(i)][0],
                      c.First[static_cast<std::size_t>(i)])
                << c.Family << " input " << i;
        EXPECT_EQ(inputs.Any(), std::string(c.Family) != "syslog") << c.Family;
    }
    // sFlow's IPv6 fields are the second choice of each address.
    const TEnrichmentInputs sflow = EnrichmentInputsOf(cases[3].Headers);
    EXPECT_EQ(sflow.Fields[eiSrcAddress][1], 5);
    EXPECT_EQ(sflow.Fields[eiDstAddress][1], 6);
}

TEST(EnrichmentColumns, TheNamesAreTheSameForEveryFamilyAndStayUniqueBesideARecordsOwn) {
    const THeaderList v9 = EnrichmentFieldsFor(Fields({"IPV4_SRC_ADDR", "SRC_AS"}));
    const THeaderList v5 = EnrichmentFieldsFor(Fields({"SrcAddress", "SrcAS", "DstAS", "NextHop"}));
    ASSERT_EQ(v9.size(), static_cast<std::size_t>(ecColumnCount));
    ASSERT_EQ(v5.size(), v9.size());
    EXPECT_EQ(v9[ecExporterName].Name, "ExporterName");
    EXPECT_EQ(v9[ecSrcAS].Name, "SrcAS");
    EXPECT_EQ(v9[ecSrcASPath].Kind, TFieldKind::fkNumberList);
    EXPECT_EQ(v9[ecInIfSpeed].Kind, TFieldKind::fkDecimal);
    EXPECT_EQ(v9[ecInIfSpeed].Bytes, 4);
    EXPECT_EQ(v9[ecSrcNetName].Kind, TFieldKind::fkName);
    EXPECT_EQ(v5[ecSrcAS].Name, "EnrichedSrcAS");
    EXPECT_EQ(v5[ecDstAS].Name, "EnrichedDstAS");
    EXPECT_EQ(v5[ecNextHop].Name, "EnrichedNextHop");
    EXPECT_EQ(v5[ecSrcCountry].Name, "SrcCountry");
}

TEST(EnrichmentColumns, ARowGetsEveryProvidersValuesInColumnOrder) {
    test::TTempFolder folder;
    test::WriteFile(folder / "networks.csv",
                    "10.1.0.0/16,paris,dc,par1,emea,acme,64500\n2001:db8::/32,v6net,core,,,,\n");
    TEnrichmentSettings settings;
    settings.NetworksFile = folder / "networks.csv";
    TExporterSettings exporter;
    ParseAddressText("192.0.2.10", exporter.Address);
    exporter.Name = "sflow-agent";
    exporter.Interfaces.push_back({7, "xe-0/0/7", "to the core", 100000});
    settings.Exporters.push_back(exporter);
    TEnrichment stage(settings, nullptr);
    auto routes = std::make_shared<test::TTestRoutes>();
    stage.SetRoutes(routes);

    // An sFlow row: the agent named in the row is the exporter, not the sender.
    const THeaderList headers =
        Fields({"AGENT_ADDRESS", "INPUT_SNMP", "OUTPUT_SNMP", "IPV4_SRC_ADDR", "IPV4_DST_ADDR"});
    TStreamEnrichment stream;
    stream.Inputs = EnrichmentInputsOf(headers);
    ParseAddressText("127.0.0.1", stream.Sender);
    stream.HasSender = true;
    TRow row{"192.0.2.10", "7", "8", "10.1.2.3", "203.0.113.9"};
    {
        TEnrichment::TView view = stage.Take();
        view.Append(stream, row);
    }
    ASSERT_EQ(row.size(), headers.size() + ecColumnCount);
    const std::vector<std::string> want = {"sflow-agent",
                                           "xe-0/0/7",
                                           "to the core",
                                           "100000",
                                           "",
                                           "",
                                           "0",
                                           "paris",
                                           "dc",
                                           "par1",
                                           "emea",
                                           "acme",
                                           "64500",
                                           "",
                                           "",
                                           "",
                                           "",
                                           "",
                                           "0",
                                           "",
                                           "",
                                           "0",
                                           "64999",
                                           "",
                                           "",
                                           "",
                                           "64496 64497 64999",
                                           "192.0.2.254",
                                           "0",
                                           "24"};
    ASSERT_EQ(want.size(), static_cast<std::size_t>(ecColumnCount));
    for (std::size_t c = 0; c < want.size(); ++c)
        EXPECT_EQ(row[headers.size() + c], want[c]) << EnrichmentColumns[c].Name;
    EXPECT_EQ(stage.Stats(epNetworks).Unmatched.load(), 0u);
    EXPECT_EQ(stage.Stats(epRoutes).Unmatched.load(), 0u);

    // Nothing known: the names empty, the numbers 0, and each provider counts the row.
    TRow unknown{"198.51.100.1", "1", "2", "11.0.0.1", "12.0.0.1"};
    {
        TEnrichment::TView view = stage.Take();
        view.Append(stream, unknown);
    }
    EXPECT_EQ(unknown[headers.size() + ecExporterName], "");
    EXPECT_EQ(unknown[headers.size() + ecSrcNetName], "");
    EXPECT_EQ(unknown[headers.size() + ecDstPrefixLen], "0");
    EXPECT_EQ(stage.Stats(epNetworks).Unmatched.load(), 1u);
    EXPECT_EQ(stage.Stats(epExporters).Unmatched.load(), 1u);
    EXPECT_EQ(stage.Stats(epRoutes).Unmatched.load(), 1u);
    EXPECT_EQ(stage.Stats(epRoutes).State.load(), static_cast<int>(TProviderState::psReady));
}

}  // namespace
}  // namespace tallowmere

namespace tallowmere {
namespace {

// Routes from a BMP session of the test's own (the builder of tests/bmp writes its messages):
// the enrichment file's [bmp] listener takes them, and rows get the AS path, next hop and prefix
// length of both addresses, the origin AS as SrcAS and DstAS.
TEST(EnrichmentColumns, RowsGetTheRoutesOfABmpSession) {
    using namespace bmp::build;
    const TEnrichmentSettingsRead read = ReadEnrichmentSettings(
        "[bmp]\nlisten = 127.0.0.1:0\nrouter = 127.0.0.1\n[bmp]\nlisten = x:1\n", "");
    ASSERT_EQ(read.Refused.size(), 1u);
    EXPECT_EQ(read.Refused[0], "line 5: \"x\" is not an address to listen on");
    test::TLogLines log;
    TEnrichment stage(read.Settings, log.Sink());
    ASSERT_NE(stage.BmpPort(), 0) << ::testing::PrintToString(log.Lines);
    const TBytes peer = PeerHeader("192.0.2.2", 65001);
    TBmpSession router(stage.BmpPort());
    router.Send(Join({Initiation("edge-1"), PeerUp(peer, 65001),
                      AnnounceV4(peer, {"10.0.0.0/8"}, {65001, 65002}, "192.0.2.9"),
                      AnnounceV4(peer, {"10.1.0.0/16"}, {65001, 65003, 65004}, "192.0.2.10"),
                      AnnounceV6(peer, {"2001:db8::/32"}, {65001, 65005}, "2001:db8::9")}));
    const THeaderList headers =
        Fields({"IPV4_SRC_ADDR", "IPV4_DST_ADDR", "IPV6_SRC_ADDR", "IPV6_DST_ADDR"});
    TStreamEnrichment stream;
    stream.Inputs = EnrichmentInputsOf(headers);
    auto enrich = [&](TRow row) {
        TEnrichment::TView view = stage.Take();
        view.Append(stream, row);
        return row;
    };
    const std::size_t at = headers.size();
    ASSERT_TRUE(test::WaitFor(
        [&] {
            return enrich(TRow{"10.0.0.1", "10.1.2.3", "", ""})[at + ecDstAS] == "65004";
        },
        std::chrono::seconds(10)));
    const TRow v4 = enrich(TRow{"10.0.0.1", "10.1.2.3", "", ""});
    EXPECT_EQ(v4[at + ecSrcAS], "65002");
    EXPECT_EQ(v4[at + ecSrcASPath], "65001 65002");
    EXPECT_EQ(v4[at + ecDstASPath], "65001 65003 65004");
    EXPECT_EQ(v4[at + ecNextHop], "192.0.2.10");
    EXPECT_EQ(v4[at + ecSrcPrefixLen], "8");
    EXPECT_EQ(v4[at + ecDstPrefixLen], "16");
    const TRow v6 = enrich(TRow{"", "", "2001:db8::1", "2001:db9::1"});
    EXPECT_EQ(v6[at + ecSrcAS], "65005");
    EXPECT_EQ(v6[at + ecSrcPrefixLen], "32");
    EXPECT_EQ(v6[at + ecDstAS], "0");
    EXPECT_EQ(v6[at + ecNextHop], "");  // the destination has no route
    EXPECT_TRUE(test::WaitFor(
        [&] {
            return stage.Stats(epRoutes).State.load() ==
                       static_cast<int>(TProviderState::psReady) &&
                   stage.Stats(epRoutes).Entries.load() == 3u;
        },
        std::chrono::seconds(5)));

    // A withdrawn route is gone from the rows after the next table.
    router.Send(WithdrawV4(peer, {"10.1.0.0/16"}));
    EXPECT_TRUE(test::WaitFor(
        [&] {
            return enrich(TRow{"10.0.0.1", "10.1.2.3", "", ""})[at + ecDstAS] == "65002";
        },
        std::chrono::seconds(10)));
}

// The enrichment file's [bgp]: a passive BGP session of the test's own peer gives the rows its
// routes; bad lines of the section are refused with their numbers.
TEST(EnrichmentColumns, RowsGetTheRoutesOfAPassiveBgpSession) {
    using namespace bmp::build;
    const TEnrichmentSettingsRead read = ReadEnrichmentSettings(
        "[bgp]\nlisten = 127.0.0.1:0\nas = AS64999\nrouter-id = 192.0.2.100\n"
        "neighbor = 127.0.0.1\nas = 0\nrouter-id = 2001:db8::1\nneighbour = x\n",
        "");
    ASSERT_EQ(read.Refused.size(), 3u);
    EXPECT_EQ(read.Refused[0], "line 6: as is an AS number, 1 to 4294967295");
    EXPECT_EQ(read.Refused[1], "line 7: router-id is an IPv4 address");
    EXPECT_EQ(read.Refused[2], "line 8: [bgp] has no key \"neighbour\"");
    test::TLogLines log;
    TEnrichment stage(read.Settings, log.Sink());
    ASSERT_NE(stage.BgpPort(), 0) << ::testing::PrintToString(log.Lines);
    EXPECT_EQ(stage.BmpPort(), 0);
    TBmpSession router(stage.BgpPort());
    router.Send(Join(
        {Open(65001), Update({}, Join({Origin(), AsPath({65001, 65002}), NextHop("192.0.2.9")}),
                             Prefixes({"10.0.0.0/8"}))}));
    const THeaderList headers = Fields({"IPV4_SRC_ADDR", "IPV4_DST_ADDR"});
    TStreamEnrichment stream;
    stream.Inputs = EnrichmentInputsOf(headers);
    const std::size_t at = headers.size();
    TRow row;
    ASSERT_TRUE(test::WaitFor(
        [&] {
            row = TRow{"10.0.0.1", "192.0.2.1"};
            TEnrichment::TView view = stage.Take();
            view.Append(stream, row);
            return row[at + ecSrcAS] == "65002";
        },
        std::chrono::seconds(10)))
        << ::testing::PrintToString(log.Lines);
    EXPECT_EQ(row[at + ecSrcASPath], "65001 65002");
    EXPECT_EQ(row[at + ecSrcPrefixLen], "8");
    EXPECT_EQ(row[at + ecDstAS], "0");
}

}  // namespace
}  // namespace tallowmere
