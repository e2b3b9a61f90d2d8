// The receiver thread over real loopback sockets, with the real router writing CSV files and the
// real logger writing its file into a temporary folder.
#include <gtest/gtest.h>

#include <memory>

#include "ReceptionTestSupport.h"
#include "config/Config.h"
#include "logging/TLogger.h"
#include "output/TDataWriter.h"
#include "reception/TReceiverList.h"
#include "reception/TUdpNetFlowReceiver.h"

namespace tallowmere {
namespace {

using namespace test;

class ReceiverTest : public ::testing::Test {
  protected:
    void SetUp() override {
        logger = std::make_unique<TLogger>(folder.Str() + "/NetFlow_%s.log");
        writer =
            std::make_unique<TDataWriter>(dtFlatFile, folder.Str() + "/", fftCSV, "", logger.get());
    }
    // A receiver for address and port (0: a port the system picks), ready to receive or failed.
    TNetFlowReceiver& Start(const std::string& address, std::uint16_t port = 0,
                            bool withWriter = true) {
        auto source = std::make_unique<TSource>();
        source->SetSrc(address);
        source->SetPort(port);
        auto receiver = std::make_unique<TUdpNetFlowReceiver>(
            *source, withWriter ? writer.get() : nullptr, logger.get(),
            TUdpNetFlowReceiver::WantedReceiveBuffer, stop.get_token());
        TNetFlowReceiver& started = *receiver;
        sources.push_back(std::move(source));
        receivers.Add(std::move(receiver));
        EXPECT_TRUE(WaitFor([&] { return started.State() != TReceiverState::rsStarting; }));
        return started;
    }

    // One receiver for sources that share a port the system picks.
    TUdpNetFlowReceiver& StartShared(const std::vector<std::string>& addresses) {
        std::vector<const TSource*> shared;
        for (const std::string& address : addresses) {
            sources.push_back(std::make_unique<TSource>());
            sources.back()->SetSrc(address);
            shared.push_back(sources.back().get());
        }
        auto receiver = std::make_unique<TUdpNetFlowReceiver>(shared, writer.get(), logger.get());
        TUdpNetFlowReceiver& started = *receiver;
        receivers.Add(std::move(receiver));
        EXPECT_TRUE(WaitFor([&] { return started.State() != TReceiverState::rsStarting; }));
        return started;
    }

    std::vector<std::string> Rows(const std::string& prefix) const {
        return OutputRows(folder.Path(), prefix);
    }
    bool WaitForRows(const std::string& prefix, std::size_t n) const {
        return WaitFor([&] { return Rows(prefix).size() >= n; });
    }
    std::string Logs() const { return ReadLogs(folder.Path()); }
    bool WaitForLog(const std::string& text, int times = 1) const {
        return WaitFor([&] { return CountOccurrences(Logs(), text) >= times; });
    }

    TTempFolder folder;
    std::unique_ptr<TLogger> logger;
    std::unique_ptr<TDataWriter> writer;
    std::stop_source stop;  // the collector's stop, as the assembly hands it down
    std::vector<std::unique_ptr<TSource>> sources;
    TReceiverList receivers;  // last: stopped before the sources, the router and the logger go
};

TEST_F(ReceiverTest, WritesTheRowsOfV5DatagramsFromTheSourceWhateverItsSenderPort) {
    const auto port = Start("127.0.0.1").BoundPort();
    TUdpSender first, second;  // two source ports of the same address
    ASSERT_TRUE(first.Send(V5Datagram(2), port));
    ASSERT_TRUE(second.Send(V5Datagram(3), port));

    ASSERT_TRUE(WaitForRows("127.0.0.1_0_5_", 5));
    EXPECT_EQ(Rows("127.0.0.1_0_5_"),
              (std::vector<std::string>{V5Row(0), V5Row(1), V5Row(0), V5Row(1), V5Row(2)}));
    const auto files = ReadOutputFiles(folder.Path());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files.begin()->second.front(), V5HeaderLine);
    EXPECT_TRUE(WaitForLog("[I] [127.0.0.1] [0] Receiving NetFlow V5 from 127.0.0.1"));
    EXPECT_EQ(CountOccurrences(Logs(), "Receiving NetFlow V5"), 1);
}

TEST_F(ReceiverTest, RejectsOtherSendersAndReportsEachNewOneOnce) {
    const auto port = Start("127.0.0.2").BoundPort();
    TUdpSender wrong("127.0.0.1"), other("127.0.0.3"), right("127.0.0.2");
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(wrong.Send(V5Datagram(1), port));
    ASSERT_TRUE(other.Send(V5Datagram(1), port));
    ASSERT_TRUE(wrong.Send(V5Datagram(1), port));
    ASSERT_TRUE(right.Send(V5Datagram(1), port));

    // The datagrams are handled in order, so the right sender's row comes after all rejections.
    ASSERT_TRUE(WaitForRows("127.0.0.2_0_5_", 1));
    EXPECT_EQ(Rows("127.0.0.2_0_5_"), std::vector<std::string>{V5Row(0)});
    ASSERT_TRUE(WaitForLog("Receiving NetFlow V5 from 127.0.0.2"));
    const std::string logs = Logs();
    EXPECT_EQ(CountOccurrences(
                  logs, "[E] [127.0.0.2] [0] Receiving data from the wrong address: 127.0.0.1"),
              2);
    EXPECT_EQ(CountOccurrences(logs, "Receiving data from the wrong address: 127.0.0.3"), 1);
    EXPECT_EQ(ReadOutputFiles(folder.Path()).size(), 1u);
}

TEST_F(ReceiverTest, ReportsEachVersionOnceHoweverOftenItChangesAndWritesEachToItsStream) {
    const auto port = Start("127.0.0.1").BoundPort();
    TUdpSender sender;
    ASSERT_TRUE(sender.Send(V5Datagram(1), port));
    ASSERT_TRUE(
        sender.Send(TV9Datagram().Template(256, V9Fields).Data(256, V9Records(2)).Bytes(), port));
    ASSERT_TRUE(sender.Send(V5Datagram(2), port));

    ASSERT_TRUE(WaitForRows("127.0.0.1_0_5_", 3));
    EXPECT_EQ(Rows("127.0.0.1_0_5_"), (std::vector<std::string>{V5Row(0), V5Row(0), V5Row(1)}));
    ASSERT_TRUE(WaitForRows("127.0.0.1_256_9_", 2));
    EXPECT_EQ(Rows("127.0.0.1_256_9_"), (std::vector<std::string>{V9Row(0), V9Row(1)}));
    ASSERT_TRUE(WaitForLog("Receiving NetFlow V9 from 127.0.0.1"));
    EXPECT_EQ(CountOccurrences(Logs(), "Receiving NetFlow V5 from 127.0.0.1"), 1);
    EXPECT_EQ(CountOccurrences(Logs(), "Receiving NetFlow V9 from 127.0.0.1"), 1);
}

TEST_F(ReceiverTest, DataWaitingForAnIpfixTemplateThatIsWithdrawnIsNotDecodedByItsSuccessor) {
    const auto port = Start("127.0.0.1").BoundPort();
    TUdpSender sender;
    // Template 300 withdrawn (set 2, one record of ID 300 with no fields) after data of it came.
    const TBytes withdrawal = {0, 2, 0, 8, 0x01, 0x2C, 0, 0};
    ASSERT_TRUE(sender.Send(TIpfixMessage(5).Data(300, V9Records(1)).Bytes(), port));
    ASSERT_TRUE(sender.Send(TIpfixMessage(5).Raw(withdrawal).Bytes(), port));
    ASSERT_TRUE(sender.Send(
        TIpfixMessage(5).Template(300, V9Fields).Data(300, V9Records(2)).Bytes(), port));

    ASSERT_TRUE(WaitForRows("127.0.0.1_300_10_", 2));
    receivers.Clear();
    EXPECT_EQ(Rows("127.0.0.1_300_10_"), (std::vector<std::string>{V9Row(0), V9Row(1)}));
    // The totals are told at the stop, and written by the logger thread soon after.
    EXPECT_TRUE(WaitForLog("3 flows received, 2 rows written"));
    const std::string logs = Logs();
    EXPECT_NE(logs.find("1 rows without a template are lost"), std::string::npos) << logs;
    EXPECT_NE(logs.find("3 flows received, 2 rows written"), std::string::npos) << logs;
}

TEST_F(ReceiverTest, KeepsV9TemplatesForLaterDatagramsAndDecodesDataThatCameBeforeItsTemplate) {
    const auto port = Start("127.0.0.1").BoundPort();
    TUdpSender sender;
    ASSERT_TRUE(sender.Send(TV9Datagram().Data(300, V9Records(1)).Bytes(), port));
    ASSERT_TRUE(sender.Send(TV9Datagram().Bytes(), port));  // a header and nothing else
    ASSERT_TRUE(sender.Send(TV9Datagram().Template(300, V9Fields).Bytes(), port));
    ASSERT_TRUE(sender.Send(TV9Datagram().Data(300, V9Records(3)).Bytes(), port));

    // The record that came first waited for its template and is written first.
    ASSERT_TRUE(WaitForRows("127.0.0.1_300_9_", 4));
    EXPECT_EQ(Rows("127.0.0.1_300_9_"),
              (std::vector<std::string>{V9Row(0), V9Row(0), V9Row(1), V9Row(2)}));
    const auto files = ReadOutputFiles(folder.Path());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files.begin()->second.front(), "IPV4_SRC_ADDR,IPV4_DST_ADDR,IN_PKTS");
}

TEST_F(ReceiverTest, AV9TemplateRedefinedWithOtherFieldsStartsAStreamOfItsOwn) {
    const auto port = Start("127.0.0.1").BoundPort();
    TUdpSender sender;
    const std::vector<std::pair<std::uint16_t, std::uint16_t>> twoFields = {{8, 4}, {12, 4}};
    ASSERT_TRUE(
        sender.Send(TV9Datagram().Template(310, V9Fields).Data(310, V9Records(1)).Bytes(), port));
    // The same template again: the same stream.
    ASSERT_TRUE(
        sender.Send(TV9Datagram().Template(310, V9Fields).Data(310, V9Records(2)).Bytes(), port));
    // The same ID with other fields: another header, so another stream.
    TWire two;
    two.IPv4(10, 9, 9, 1).IPv4(10, 9, 9, 2);
    ASSERT_TRUE(
        sender.Send(TV9Datagram().Template(310, twoFields).Data(310, two.Bytes()).Bytes(), port));
    // And back: the first stream again.
    ASSERT_TRUE(
        sender.Send(TV9Datagram().Template(310, V9Fields).Data(310, V9Records(1)).Bytes(), port));

    ASSERT_TRUE(WaitFor([&] {
        std::size_t rows = 0;
        for (const auto& [name, lines] : ReadOutputFiles(folder.Path())) rows += lines.size() - 1;
        return rows == 5;
    }));
    std::map<std::string, std::vector<std::string>> byHeader;
    for (const auto& [name, lines] : ReadOutputFiles(folder.Path()))
        byHeader[lines.front()].insert(byHeader[lines.front()].end(), lines.begin() + 1,
                                       lines.end());
    EXPECT_EQ(byHeader["IPV4_SRC_ADDR,IPV4_DST_ADDR,IN_PKTS"],
              (std::vector<std::string>{V9Row(0), V9Row(0), V9Row(1), V9Row(0)}));
    EXPECT_EQ(byHeader["IPV4_SRC_ADDR,IPV4_DST_ADDR"],
              std::vector<std::string>{"10.9.9.1,10.9.9.2"});
    EXPECT_EQ(byHeader.size(), 2u);
}

TEST_F(ReceiverTest, RowsOfOneStreamAreRefilledExactlyForAnother) {
    // Rows written for one stream come back to the receiver and are filled again for whatever
    // arrives next: here V5 rows of 18 fields and V9 rows of 3, in turns, with flowsets larger
    // than one hand-off to the router.
    const auto port = Start("127.0.0.1").BoundPort();
    TUdpSender sender;
    ASSERT_TRUE(sender.Send(TV9Datagram().Template(320, V9Fields).Bytes(), port));
    std::vector<std::string> v5, v9;
    for (int round = 0; round < 4; ++round) {
        ASSERT_TRUE(sender.Send(V5Datagram(30), port));
        for (int i = 0; i < 30; ++i) v5.push_back(V5Row(i));
        ASSERT_TRUE(WaitForRows("127.0.0.1_0_5_", v5.size()));
        ASSERT_TRUE(sender.Send(TV9Datagram().Data(320, V9Records(250)).Bytes(), port));
        for (int i = 0; i < 250; ++i) v9.push_back(V9Row(i));
        ASSERT_TRUE(WaitForRows("127.0.0.1_320_9_", v9.size()));
    }
    EXPECT_EQ(Rows("127.0.0.1_0_5_"), v5);
    EXPECT_EQ(Rows("127.0.0.1_320_9_"), v9);
}

TEST_F(ReceiverTest, RowsKeepTheArrivalOrderWhileSeveralThreadsDecode) {
    // A fast series, so that batches of datagrams queue up and are decoded side by side. Each
    // datagram announces its template again, so that the runs waiting to be decoded hold
    // templates the receiver has since replaced; every 50th holds more rows than a batch
    // takes before it must hand them on.
    const auto port = Start("127.0.0.1").BoundPort();
    TUdpSender sender;
    constexpr int Datagrams = 1500;
    std::vector<std::string> expected;
    for (int d = 0; d < Datagrams; ++d) {
        const int records = d % 50 == 7 ? 4500 : 20;
        TWire data;
        for (int r = 0; r < records; ++r) {
            const auto seq = static_cast<std::uint32_t>(expected.size());
            data.IPv4(172, 16, 0, static_cast<std::uint8_t>(d)).IPv4(172, 16, 1, 1).U32(seq);
            expected.push_back("172.16.0." + std::to_string(d % 256) + ",172.16.1.1," +
                               std::to_string(seq));
        }
        ASSERT_TRUE(sender.Send(
            TV9Datagram().Template(330, V9Fields).Data(330, data.Bytes()).Bytes(), port));
    }
    ASSERT_TRUE(WaitForRows("127.0.0.1_330_9_", expected.size()));
    EXPECT_EQ(Rows("127.0.0.1_330_9_"), expected);
}

TEST_F(ReceiverTest, GivesEachV8AggregationAStreamOfItsOwn) {
    const auto port = Start("127.0.0.1").BoundPort();
    TUdpSender sender;
    ASSERT_TRUE(sender.Send(V8Datagram(1, 28, 2), port));  // AS matrix
    ASSERT_TRUE(sender.Send(V8Datagram(2, 28, 1), port));  // protocol and port
    ASSERT_TRUE(sender.Send(V8Datagram(1, 28, 1), port));

    ASSERT_TRUE(WaitFor([&] { return Rows("127.0.0.1_0_8_").size() >= 4; }));
    std::map<std::string, std::size_t> rowsByHeader;
    for (const auto& [name, lines] : ReadOutputFiles(folder.Path())) {
        rowsByHeader[lines.front()] += lines.size() - 1;
    }
    // Both aggregations start with the same five columns and differ after them.
    ASSERT_EQ(rowsByHeader.size(), 2u);
    EXPECT_EQ(rowsByHeader["NumOfFlows,NumOfPkts,NumOfBytes,StartTime,EndTime,SrcAS,DstAS,"
                           "InputSnmpIf,OutputSnmpIf"],
              3u);
    ASSERT_TRUE(WaitForLog("Receiving NetFlow V8 from 127.0.0.1"));
    EXPECT_EQ(CountOccurrences(Logs(), "Receiving NetFlow V8"), 1);
}

TEST_F(ReceiverTest, DecodesIpfixIntoStreamsOfVersion10AndReportsMalformedMessages) {
    const auto port = Start("127.0.0.1").BoundPort();
    TUdpSender sender;
    ASSERT_TRUE(sender.Send(TIpfixMessage(5).Template(256, V9Fields).Bytes(), port));
    ASSERT_TRUE(sender.Send(TIpfixMessage(5).Data(256, V9Records(2)).Bytes(), port));
    // A set that runs past the message: dropped and reported, the set before it decoded.
    ASSERT_TRUE(sender.Send(TIpfixMessage(5)
                                .Data(256, V9Records(1))
                                .Raw(TWire().U16(256).U16(400).Zeros(8).Bytes())
                                .Bytes(),
                            port));

    ASSERT_TRUE(WaitForRows("127.0.0.1_256_10_", 3));
    EXPECT_EQ(Rows("127.0.0.1_256_10_"), (std::vector<std::string>{V9Row(0), V9Row(1), V9Row(0)}));
    ASSERT_TRUE(WaitForLog("[I] [127.0.0.1] [0] Receiving IPFIX (NetFlow V10) from 127.0.0.1"));
    ASSERT_TRUE(WaitForLog("[W] [127.0.0.1] [0] Malformed IPFIX message: Set 256 at offset 32"));
    EXPECT_EQ(ReadOutputFiles(folder.Path()).begin()->second.front(),
              "IPV4_SRC_ADDR,IPV4_DST_ADDR,IN_PKTS");
}

// One exporter, two source IDs, one template ID with two layouts: each source ID's rows are
// read with its own template.
TEST_F(ReceiverTest, V9TemplatesOfTwoSourceIdsDoNotReplaceEachOther) {
    const auto port = Start("127.0.0.1").BoundPort();
    TUdpSender sender;
    const std::vector<std::pair<std::uint16_t, std::uint16_t>> other = {
        {1, 4}, {2, 4}, {4, 1}, {7, 2}};
    ASSERT_TRUE(sender.Send(TV9Datagram(1).Template(300, V9Fields).Bytes(), port));
    ASSERT_TRUE(sender.Send(TV9Datagram(2).Template(300, other).Bytes(), port));
    ASSERT_TRUE(sender.Send(TV9Datagram(1).Data(300, V9Records(1)).Bytes(), port));
    ASSERT_TRUE(sender.Send(
        TV9Datagram(2).Data(300, TWire().U32(700).U32(7).U8(6).U16(443).Bytes()).Bytes(), port));

    ASSERT_TRUE(WaitFor([&] { return ReadOutputFiles(folder.Path()).size() == 2; }));
    std::map<std::string, std::vector<std::string>> byHeader;
    for (const auto& [name, lines] : ReadOutputFiles(folder.Path()))
        byHeader[lines.front()] = std::vector<std::string>(lines.begin() + 1, lines.end());
    EXPECT_EQ(byHeader["IPV4_SRC_ADDR,IPV4_DST_ADDR,IN_PKTS"], std::vector<std::string>{V9Row(0)});
    EXPECT_EQ(byHeader["IN_BYTES,IN_PKTS,PROTOCOL,L4_SRC_PORT"],
              std::vector<std::string>{"700,7,6,443"});
}

// Every router pointed at one port: each datagram goes to the source whose address sent it, and
// each source keeps its own reports, templates and streams.
TEST_F(ReceiverTest, SourcesSharingAPortEachGetTheirOwnDatagrams) {
    const auto port = StartShared({"127.0.0.1", "127.0.0.2", "127.0.0.3"}).BoundPort();
    TUdpSender one("127.0.0.1"), two("127.0.0.2"), three("127.0.0.3"), stranger("127.0.0.4");
    const std::vector<std::pair<std::uint16_t, std::uint16_t>> other = {
        {1, 4}, {2, 4}, {4, 1}, {7, 2}};
    ASSERT_TRUE(one.Send(TV9Datagram().Template(300, V9Fields).Bytes(), port));
    ASSERT_TRUE(two.Send(TV9Datagram().Template(300, other).Bytes(), port));
    ASSERT_TRUE(stranger.Send(V5Datagram(1), port));
    ASSERT_TRUE(one.Send(TV9Datagram().Data(300, V9Records(2)).Bytes(), port));
    ASSERT_TRUE(two.Send(
        TV9Datagram().Data(300, TWire().U32(700).U32(7).U8(6).U16(443).Bytes()).Bytes(), port));
    ASSERT_TRUE(three.Send(V5Datagram(3), port));
    ASSERT_TRUE(stranger.Send(V5Datagram(1), port));

    ASSERT_TRUE(WaitForRows("127.0.0.1_300_9_", 2));
    ASSERT_TRUE(WaitForRows("127.0.0.2_300_9_", 1));
    ASSERT_TRUE(WaitForRows("127.0.0.3_0_5_", 3));
    EXPECT_EQ(Rows("127.0.0.1_300_9_"), (std::vector<std::string>{V9Row(0), V9Row(1)}));
    EXPECT_EQ(Rows("127.0.0.2_300_9_"), std::vector<std::string>{"700,7,6,443"});
    EXPECT_EQ(Rows("127.0.0.3_0_5_"), (std::vector<std::string>{V5Row(0), V5Row(1), V5Row(2)}));
    EXPECT_EQ(ReadOutputFiles(folder.Path()).size(), 3u);
    // The rows may be on disk before the logger has written its lines.
    const std::pair<const char*, int> reports[] = {
        {"[127.0.0.1] [0] Receiving NetFlow V9 from 127.0.0.1", 1},
        {"[127.0.0.2] [0] Receiving NetFlow V9 from 127.0.0.2", 1},
        {"[127.0.0.3] [0] Receiving NetFlow V5 from 127.0.0.3", 1},
        {"Receiving data from the wrong address: 127.0.0.4", 1},
        {"shared by 3 sources", 3},
    };
    for (const auto& [text, times] : reports) ASSERT_TRUE(WaitForLog(text, times)) << text;
    const std::string logs = Logs();
    for (const auto& [text, times] : reports)
        EXPECT_EQ(CountOccurrences(logs, text), times) << text;
}

TEST_F(ReceiverTest, ReportsUnknownVersionsOnceAndIgnoresThem) {
    const auto port = Start("127.0.0.1").BoundPort();
    TUdpSender sender;
    const struct {
        TBytes datagram;
        const char* report;
    } cases[] = {
        {TWire().U16(11).Zeros(30).Bytes(), "Receiving NetFlow V11 from 127.0.0.1"},
        {TWire().U16(3).Zeros(30).Bytes(), "Receiving NetFlow V3 from 127.0.0.1"},
        {TBytes{}, "Receiving NetFlow V0 from 127.0.0.1"},
        {TBytes{0x05}, "Receiving NetFlow V1280 from 127.0.0.1"},
    };
    for (const auto& c : cases) ASSERT_TRUE(sender.Send(c.datagram, port));
    ASSERT_TRUE(sender.Send(V5Datagram(1), port));

    ASSERT_TRUE(WaitForRows("127.0.0.1_0_5_", 1));
    ASSERT_TRUE(WaitForLog("Receiving NetFlow V5 from 127.0.0.1"));
    const std::string logs = Logs();
    for (const auto& c : cases) EXPECT_EQ(CountOccurrences(logs, c.report), 1) << c.report;
    EXPECT_EQ(ReadOutputFiles(folder.Path()).size(), 1u);
}

TEST_F(ReceiverTest, SurvivesMalformedDatagramsAndDecodesTheNextOneExactly) {
    const auto port = Start("127.0.0.1").BoundPort();
    TUdpSender sender;
    const TBytes garbage[] = {
        TWire().U16(5).U16(30).Zeros(20).Zeros(47).Bytes(),           // count lies, no whole record
        TWire().U16(5).U16(1).Zeros(6).Bytes(),                       // header cut short
        TWire().U16(1).U16(65535).Zeros(12).Bytes(),                  // V1 count far too large
        TWire().U16(7).U16(65535).Zeros(40).Bytes(),                  // V7 likewise
        TWire().U16(6).U16(2).Zeros(20).Zeros(30).Bytes(),            // V6 half a record
        V8Datagram(99, 28, 3),                                        // no such aggregation
        V8Datagram(14, 44, 0),                                        // no records
        TWire().Append(TV9Datagram().Bytes()).U16(0).U16(0).Bytes(),  // flowset length 0
        TWire().Append(TV9Datagram().Bytes()).U16(256).U16(1).Zeros(64).Bytes(),  // length 1
        TWire().Append(TV9Datagram().Bytes()).U16(0).U16(65535).U16(400).U16(16000).Bytes(),
        TWire()
            .Append(TV9Datagram().Bytes())
            .U16(1)
            .U16(20)
            .U16(401)
            .U16(65535)
            .U16(65535)
            .Bytes(),  // options lengths that lie
        TV9Datagram().Template(402, {{1, 0}, {2, 0}}).Data(402, V9Records(2)).Bytes(),  // 0-byte
        TV9Datagram().Template(403, {{82, 255}}).Data(403, TBytes(10, 'x')).Bytes(),
        TWire().Append(TV9Datagram().Bytes()).Zeros(65000).Bytes(),  // zero flowset IDs
    };
    for (const auto& datagram : garbage) ASSERT_TRUE(sender.Send(datagram, port));
    ASSERT_TRUE(
        sender.Send(TV9Datagram().Template(256, V9Fields).Data(256, V9Records(2)).Bytes(), port));
    ASSERT_TRUE(sender.Send(V5Datagram(3), port));

    ASSERT_TRUE(WaitForRows("127.0.0.1_0_5_", 3));
    EXPECT_EQ(Rows("127.0.0.1_0_5_"), (std::vector<std::string>{V5Row(0), V5Row(1), V5Row(2)}));
    ASSERT_TRUE(WaitForRows("127.0.0.1_256_9_", 2));
    EXPECT_EQ(Rows("127.0.0.1_256_9_"), (std::vector<std::string>{V9Row(0), V9Row(1)}));
    EXPECT_EQ(receivers.Items(0)->State(), TReceiverState::rsReceiving);
}

TEST_F(ReceiverTest, AFloodOfHugeTemplatesIsDroppedInsteadOfFillingMemory) {
    const auto port = Start("127.0.0.1").BoundPort();
    TUdpSender sender;
    const std::vector<std::pair<std::uint16_t, std::uint16_t>> huge(16000, {1, 1});
    for (std::uint16_t id = 1000; id < 1020; ++id) {
        ASSERT_TRUE(sender.Send(TV9Datagram().Template(id, huge).Bytes(), port));
    }
    ASSERT_TRUE(
        sender.Send(TV9Datagram().Template(256, V9Fields).Data(256, V9Records(2)).Bytes(), port));

    ASSERT_TRUE(WaitForRows("127.0.0.1_256_9_", 2));
    EXPECT_EQ(Rows("127.0.0.1_256_9_"), (std::vector<std::string>{V9Row(0), V9Row(1)}));
    ASSERT_TRUE(WaitForLog("fields; all are dropped and learned again from the next templates"));
}

TEST_F(ReceiverTest, AnOverlongDatagramIsAFailedReceiveAndTheNextOneIsDecoded) {
    const auto port = Start("::1").BoundPort();
    TUdpSender sender("::1");
    TBytes overlong = V5Datagram(1);
    overlong.resize(MaxDatagramSize + 5);
    ASSERT_TRUE(sender.Send(overlong, port));
    ASSERT_TRUE(sender.Send(V5Datagram(1), port));

    ASSERT_TRUE(WaitForRows("0--1_0_5_", 1));
    EXPECT_EQ(Rows("0--1_0_5_"), std::vector<std::string>{V5Row(0)});
    ASSERT_TRUE(WaitForLog("[E] [::1] [90] Receiving failed"));
    EXPECT_TRUE(WaitForLog("Receiving NetFlow V5 from 0000:0000:0000:0000:0000:0000:0000:0001"));
}

TEST_F(ReceiverTest, AnIPv4AndAnIPv6SourceShareAPortNumber) {
    const auto port = Start("127.0.0.1").BoundPort();
    TNetFlowReceiver& v6 = Start("::1", port);
    ASSERT_EQ(v6.State(), TReceiverState::rsReceiving);
    ASSERT_TRUE(TUdpSender("::1").Send(V5Datagram(1), port));
    ASSERT_TRUE(TUdpSender("127.0.0.1").Send(V5Datagram(2), port));

    ASSERT_TRUE(WaitForRows("0--1_0_5_", 1));
    ASSERT_TRUE(WaitForRows("127.0.0.1_0_5_", 2));
    EXPECT_EQ(Rows("0--1_0_5_"), std::vector<std::string>{V5Row(0)});
    EXPECT_EQ(Rows("127.0.0.1_0_5_"), (std::vector<std::string>{V5Row(0), V5Row(1)}));
}

TEST_F(ReceiverTest, ASecondListenerOnAPortReportsTheBindFailure) {
    const auto port = Start("127.0.0.1").BoundPort();
    TNetFlowReceiver& second = Start("127.0.0.2", port);
    EXPECT_EQ(second.State(), TReceiverState::rsFailed);
    EXPECT_TRUE(
        WaitForLog("[E] [127.0.0.2] [98] Could not bind receiving UDP socket. Most likely "
                   "there is already a listener running for port " +
                   std::to_string(port)));
    // The first receiver is not disturbed.
    ASSERT_TRUE(TUdpSender().Send(V5Datagram(1), port));
    EXPECT_TRUE(WaitForRows("127.0.0.1_0_5_", 1));
}

TEST_F(ReceiverTest, AHostNameSourceIsResolvedToItsAddress) {
    const auto port = Start("localhost").BoundPort();
    ASSERT_TRUE(TUdpSender().Send(V5Datagram(1), port));
    ASSERT_TRUE(WaitForRows("127.0.0.1_0_5_", 1));
    EXPECT_TRUE(WaitForLog("[I] [127.0.0.1] [0] Receiving NetFlow V5 from 127.0.0.1"));
}

TEST_F(ReceiverTest, WithoutARouterDatagramsAreReportedButNotWritten) {
    const auto port = Start("127.0.0.1", 0, /*withWriter=*/false).BoundPort();
    ASSERT_TRUE(TUdpSender().Send(V5Datagram(1), port));
    ASSERT_TRUE(WaitForLog("Receiving NetFlow V5 from 127.0.0.1"));
    EXPECT_TRUE(ReadOutputFiles(folder.Path()).empty());
}

TEST_F(ReceiverTest, StopEndsAReceiverThatWaitsForData) {
    TNetFlowReceiver& receiver = Start("127.0.0.1");
    ASSERT_EQ(receiver.State(), TReceiverState::rsReceiving);
    receiver.Stop();  // returns only once the thread has ended
    EXPECT_EQ(receiver.State(), TReceiverState::rsEnded);
    EXPECT_EQ(CountOccurrences(Logs(), "Receiving failed"), 0);
}

TEST_F(ReceiverTest, StopRequestedEndsTheReceiverAtItsNextPass) {
    TNetFlowReceiver& receiver = Start("127.0.0.1");
    stop.request_stop();
    ASSERT_TRUE(TUdpSender().Send(V5Datagram(1), receiver.BoundPort()));
    EXPECT_TRUE(WaitFor([&] { return receiver.State() == TReceiverState::rsEnded; }));
}

TEST_F(ReceiverTest, ClearingTheListStopsEveryReceiver) {
    Start("127.0.0.1");
    Start("::1");
    receivers.Clear();
    EXPECT_EQ(receivers.Count(), 0u);
}

}  // namespace
}  // namespace tallowmere
