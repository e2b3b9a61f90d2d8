// A port of several sources received by several sockets, over real loopback sockets, with the
// real router writing CSV files and the real logger.
#include <gtest/gtest.h>

#include <memory>

#include "ReceptionTestSupport.h"
#include "config/Config.h"
#include "logging/TLogger.h"
#include "output/TDataWriter.h"
#include "reception/TReceiverList.h"
#include "reception/TUdpNetFlowReceiver.h"
#include "reception/UdpPortReceivers.h"

namespace tallowmere {
namespace {

using namespace test;

TEST(PortSocketsTest, AreAsManyAsWantedOrAThirdOfTheCoresButNeverMoreThanTheSenders) {
    struct TCase {
        std::size_t senders, wanted;
        unsigned cores;
        std::size_t sockets;
    };
    for (const TCase c :
         {TCase{1, 0, 15, 1}, TCase{16, 0, 15, 5}, TCase{3, 0, 15, 3}, TCase{16, 0, 2, 1},
          TCase{16, 2, 15, 2}, TCase{2, 8, 15, 2}, TCase{0, 0, 15, 1}})
        EXPECT_EQ(UdpSocketsFor(c.senders, c.wanted, c.cores), c.sockets)
            << c.senders << " senders, " << c.wanted << " wanted, " << c.cores << " cores";
    EXPECT_EQ(DecoderThreadsFor(1, 15), 3u);
    EXPECT_EQ(DecoderThreadsFor(5, 15), 1u);
    EXPECT_EQ(DecoderThreadsFor(3, 15), 3u);
    EXPECT_EQ(DecoderThreadsFor(4, 2), 1u);
}

class PortSocketsReceiverTest : public ::testing::Test {
  protected:
    void SetUp() override {
        logger = std::make_unique<TLogger>(folder.Str() + "/NetFlow_%s.log");
        writer =
            std::make_unique<TDataWriter>(dtFlatFile, folder.Str() + "/", fftCSV, "", logger.get());
    }
    // The receivers of one port the system picks, shared by sources of these addresses.
    std::uint16_t Start(const std::vector<std::string>& addresses, std::size_t sockets) {
        std::vector<const TSource*> shared;
        for (const std::string& address : addresses) {
            sources.push_back(std::make_unique<TSource>());
            sources.back()->SetSrc(address);
            shared.push_back(sources.back().get());
        }
        auto made =
            MakeUdpReceivers(shared, writer.get(), logger.get(),
                             TUdpNetFlowReceiver::WantedReceiveBuffer, stop.get_token(), sockets);
        count = made.size();
        std::vector<TNetFlowReceiver*> started;
        for (auto& receiver : made) {
            started.push_back(receiver.get());
            receivers.Add(std::move(receiver));
        }
        for (TNetFlowReceiver* receiver : started)
            EXPECT_TRUE(WaitFor([&] { return receiver->State() == TReceiverState::rsReceiving; }));
        return started.front()->BoundPort();
    }
    std::vector<std::string> Rows(const std::string& prefix) const {
        return OutputRows(folder.Path(), prefix);
    }
    std::string Logs() const { return ReadLogs(folder.Path()); }

    TTempFolder folder;
    std::unique_ptr<TLogger> logger;
    std::unique_ptr<TDataWriter> writer;
    std::stop_source stop;
    std::vector<std::unique_ptr<TSource>> sources;
    std::size_t count = 0;
    TReceiverList receivers;
};

TEST_F(PortSocketsReceiverTest, EverySendersDatagramsMeetInOneSocketWhateverTheirSourcePort) {
    const std::vector<std::string> addresses{"127.0.0.1", "127.0.0.2", "127.0.0.3"};
    const std::uint16_t port = Start(addresses, 3);
    ASSERT_EQ(count, 3u);
    ASSERT_NE(port, 0);
    // Each exporter announces its template from one source port and sends its data from many
    // others: the kernel's own spreading (by address and port) would part them, and data that
    // reached another socket than its template would be lost or reported as from a stranger.
    constexpr int Senders = 24;
    for (const std::string& address : addresses) {
        TUdpSender announcer(address);
        ASSERT_TRUE(announcer.Send(TV9Datagram().Template(256, V9Fields).Bytes(), port));
    }
    for (const std::string& address : addresses) {
        for (int k = 0; k < Senders; ++k) {
            TUdpSender sender(address);
            ASSERT_TRUE(sender.Send(TV9Datagram().Data(256, V9Records(1)).Bytes(), port));
        }
    }
    TUdpSender stranger("127.0.0.9");
    ASSERT_TRUE(stranger.Send(V5Datagram(1), port));

    for (const std::string& address : addresses) {
        const std::string prefix = address + "_256_9_";
        ASSERT_TRUE(WaitFor([&] { return Rows(prefix).size() >= Senders; })) << address;
        EXPECT_EQ(Rows(prefix), std::vector<std::string>(Senders, V9Row(0))) << address;
    }
    ASSERT_TRUE(WaitFor([&] { return CountOccurrences(Logs(), "127.0.0.9") >= 1; }));
    const std::string logs = Logs();
    // The stranger is told of by the port's first source, and nobody else is called one.
    EXPECT_EQ(CountOccurrences(logs, "Receiving data from the wrong address"), 1);
    EXPECT_EQ(CountOccurrences(
                  logs, "[E] [127.0.0.1] [0] Receiving data from the wrong address: 127.0.0.9"),
              1);
    EXPECT_NE(logs.find("socket 3 of 3 of the port, 3 sources in all"), std::string::npos);
}

TEST_F(PortSocketsReceiverTest, OneSenderNamedByTwoSourcesKeepsToOneSocket) {
    // Two sources of one address take one socket between them, so a single socket remains.
    Start({"127.0.0.1", "127.0.0.1"}, 4);
    EXPECT_EQ(count, 1u);
}

TEST_F(PortSocketsReceiverTest, APortThatAnotherListenerHoldsIsReportedAsAlways) {
    TUdpSocket holder;
    ASSERT_TRUE(holder.Open(false));
    ASSERT_TRUE(holder.Bind(0));
    std::vector<const TSource*> shared;
    for (const char* address : {"127.0.0.1", "127.0.0.2"}) {
        sources.push_back(std::make_unique<TSource>());
        sources.back()->SetSrc(address);
        sources.back()->SetPort(holder.LocalPort());
        shared.push_back(sources.back().get());
    }
    auto made = MakeUdpReceivers(shared, writer.get(), logger.get(),
                                 TUdpNetFlowReceiver::WantedReceiveBuffer, stop.get_token(), 2);
    ASSERT_EQ(made.size(), 1u);
    EXPECT_TRUE(WaitFor([&] { return made.front()->State() == TReceiverState::rsFailed; }));
    EXPECT_TRUE(WaitFor(
        [&] { return CountOccurrences(Logs(), "Could not bind receiving UDP socket") == 2; }));
}

}  // namespace
}  // namespace tallowmere
