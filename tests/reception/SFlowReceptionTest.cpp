// sFlow sources over real loopback sockets, with the real router writing CSV files and the real
// logger: the streams of each sub-agent and sample kind, a port shared with a NetFlow source, the
// sequence gaps, what is skipped and what is malformed.
#include <gtest/gtest.h>

#include <memory>

#include "ReceptionTestSupport.h"
#include "config/Config.h"
#include "logging/TLogger.h"
#include "output/TDataWriter.h"
#include "reception/TReceiverList.h"
#include "reception/TUdpNetFlowReceiver.h"
#include "tests/decoding/SFlowBuilders.h"

namespace tallowmere {
namespace {

using namespace test;

class SFlowReceptionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        logger = std::make_unique<TLogger>(folder.Str() + "/NetFlow_%s.log");
        writer =
            std::make_unique<TDataWriter>(dtFlatFile, folder.Str() + "/", fftCSV, "", logger.get());
    }
    // One receiver for the sources (address, protocol) on a port the system picks.
    std::uint16_t Start(const std::vector<std::pair<std::string, TProtocol>>& specs) {
        std::vector<const TSource*> shared;
        for (const auto& [address, protocol] : specs) {
            sources.push_back(std::make_unique<TSource>());
            sources.back()->SetSrc(address);
            sources.back()->SetProtocol(protocol);
            shared.push_back(sources.back().get());
        }
        auto receiver = std::make_unique<TUdpNetFlowReceiver>(shared, writer.get(), logger.get());
        TUdpNetFlowReceiver& started = *receiver;
        receivers.Add(std::move(receiver));
        EXPECT_TRUE(WaitFor([&] { return started.State() == TReceiverState::rsReceiving; }));
        return started.BoundPort();
    }
    std::map<std::string, std::vector<std::string>> Files() const {
        return ReadOutputFiles(folder.Path());
    }
    // The lines of the one file whose name starts with prefix.
    std::vector<std::string> FileLines(const std::string& prefix) const {
        for (const auto& [name, lines] : Files())
            if (name.rfind(prefix, 0) == 0) return lines;
        return {};
    }
    std::string Logs() const { return ReadLogs(folder.Path()); }
    bool WaitForLog(const std::string& text) const {
        return WaitFor([&] { return Logs().find(text) != std::string::npos; });
    }

    TTempFolder folder;
    std::unique_ptr<TLogger> logger;
    std::unique_ptr<TDataWriter> writer;
    std::vector<std::unique_ptr<TSource>> sources;
    TReceiverList receivers;
};

TBytes Frame(std::uint16_t port) {
    return EthernetFrame(0x0800, IPv4Packet(17, UdpHeader(port, 53)));
}

TBytes Generic(std::uint32_t ifIndex) {
    TDatagramBuilder b;
    b.U32(ifIndex).Zeros(84);
    return SFlowItem(1, b.Build());
}

TEST_F(SFlowReceptionTest, EachSubAgentAndSampleKindIsAStreamBesideANetFlowSourceOnOnePort) {
    const std::uint16_t port = Start({{"127.0.0.1", fpSFlow}, {"127.0.0.2", fpNetFlow}});
    TUdpSender sflow("127.0.0.1"), netflow("127.0.0.2");
    ASSERT_TRUE(sflow.Send(SFlowDatagram({SFlowItem(1, FlowSample({HeaderRecord(Frame(1000))}, 1)),
                                          SFlowItem(2, CounterSample({Generic(4)}, false, 1)),
                                          SFlowItem(1, FlowSample({HeaderRecord(Frame(1001))}, 2))},
                                         1, 3),
                           port));
    ASSERT_TRUE(sflow.Send(
        SFlowDatagram({SFlowItem(1, FlowSample({HeaderRecord(Frame(2000))}, 1))}, 1, 4), port));
    ASSERT_TRUE(netflow.Send(V5Datagram(2), port));
    ASSERT_TRUE(WaitFor([&] {
        return FileLines("127.0.0.1_3_sflowflow_").size() == 3 &&
               FileLines("127.0.0.1_3_sflowcounter1_").size() == 2 &&
               FileLines("127.0.0.1_4_sflowflow_").size() == 2 &&
               FileLines("127.0.0.2_0_5_").size() == 3;
    })) << Logs();
    EXPECT_EQ(Files().size(), 4u);
    const auto flows = FileLines("127.0.0.1_3_sflowflow_");
    EXPECT_EQ(flows[0].rfind("AGENT_ADDRESS,SUB_AGENT_ID,DATAGRAM_SEQUENCE,AGENT_UPTIME,", 0), 0u);
    EXPECT_NE(flows[1].find(",10.0.0.1,10.0.0.2,"), std::string::npos) << flows[1];
    EXPECT_NE(flows[1].find(",17,28,64,1000,53,"), std::string::npos) << flows[1];
    EXPECT_NE(flows[2].find(",1001,53,"), std::string::npos) << flows[2];
    const auto counters = FileLines("127.0.0.1_3_sflowcounter1_");
    EXPECT_EQ(counters[0],
              "AGENT_ADDRESS,SUB_AGENT_ID,DATAGRAM_SEQUENCE,AGENT_UPTIME,"
              "SAMPLE_SEQUENCE,SOURCE_ID_TYPE,SOURCE_ID_INDEX,ifIndex,ifType,ifSpeed,"
              "ifDirection,ifStatus,ifInOctets,ifInUcastPkts,ifInMulticastPkts,"
              "ifInBroadcastPkts,ifInDiscards,ifInErrors,ifInUnknownProtos,"
              "ifOutOctets,ifOutUcastPkts,ifOutMulticastPkts,ifOutBroadcastPkts,"
              "ifOutDiscards,ifOutErrors,ifPromiscuousMode");
    EXPECT_EQ(counters[1], "192.0.2.1,3,1,123456,1,0,7,4,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0");
    EXPECT_EQ(FileLines("127.0.0.2_0_5_")[1], V5Row(0));
    EXPECT_TRUE(WaitForLog("Receiving sFlow V5 from 127.0.0.1"));
    EXPECT_TRUE(WaitForLog("Receiving NetFlow V5 from 127.0.0.2"));
}

TEST_F(SFlowReceptionTest, SequenceGapsSkippedFormatsAndMalformedDatagramsAreTold) {
    const std::uint16_t port = Start({{"127.0.0.1", fpSFlow}});
    TUdpSender sender("127.0.0.1");
    const auto flow = [](std::uint32_t sequence) {
        return SFlowItem(1, FlowSample({HeaderRecord(Frame(7))}, sequence));
    };
    // Datagrams 1, 2 and 5 of sub-agent 3 (two missing), with flow samples 1, 2, 3 and 9 of one
    // source id (five missing); sub-agent 4 numbers its datagrams and samples on its own.
    ASSERT_TRUE(sender.Send(SFlowDatagram({flow(1)}, 1, 3), port));
    ASSERT_TRUE(
        sender.Send(SFlowDatagram({flow(2), SFlowItem(5, TBytes(16, 0)), flow(3)}, 2, 3), port));
    ASSERT_TRUE(sender.Send(SFlowDatagram({flow(9)}, 5, 3), port));
    ASSERT_TRUE(sender.Send(SFlowDatagram({flow(7)}, 1, 4), port));
    ASSERT_TRUE(sender.Send(SFlowDatagram({SFlowItem(1, FlowSample({}), 5000)}, 6, 3), port));
    ASSERT_TRUE(
        WaitForLog("Malformed sFlow datagram: sample 1 at byte 28 has a length of 5000 "
                   "bytes, past the datagram's end"))
        << Logs();
    ASSERT_TRUE(WaitFor([&] {
        return FileLines("127.0.0.1_3_sflowflow_").size() == 5 &&
               FileLines("127.0.0.1_4_sflowflow_").size() == 2;
    }));
    receivers.Clear();
    const std::string totals =
        "Since the start: 5 datagrams, 5 flows received, 5 rows written, 0 rows on their way to "
        "the output; lost: 0 datagrams dropped by the kernel, 0 rows refused by the output, 0 rows "
        "lost to write failures, 0 rows not written at stop, 0 rows without a template, 5 flows "
        "and 2 datagrams numbered by the exporter that never arrived; skipped: 1 samples and 0 "
        "records of formats not decoded";
    // Told at the stop, and written by the logger thread soon after.
    EXPECT_TRUE(WaitForLog(totals)) << Logs();
    const std::string log = Logs();
    EXPECT_NE(log.find("2 datagrams numbered by the exporter never arrived (gaps in its sFlow "
                       "sequence)"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("5 flows numbered by the exporter never arrived"), std::string::npos) << log;
}

}  // namespace
}  // namespace tallowmere
