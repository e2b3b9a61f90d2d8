// Every loss counted where it happens, each from a real cause: a receive buffer made small and
// flooded while the writer is held up (the kernel's drops), and a writer that makes no progress
// (rows refused), each checked against the source's totals at the stop. Real loopback sockets,
// real files; the held-up writer is a test writer (tests/output/StallingWorker.h).
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>

#include "ReceptionTestSupport.h"
#include "config/Config.h"
#include "logging/TLogger.h"
#include "metrics/TMetricFamilies.h"
#include "output/TDataWriter.h"
#include "reception/TReceiverList.h"
#include "reception/TUdpNetFlowReceiver.h"
#include "tests/output/StallingWorker.h"

namespace tallowmere {
namespace {

using namespace test;

struct TTotals {
    std::uint64_t Datagrams = 0, Flows = 0, Written = 0, Kernel = 0, Refused = 0, Unwritten = 0;
};

// The totals line a receiver logs at the stop: nothing is on its way any more.
std::optional<TTotals> FindTotals(const std::string& log) {
    static const std::regex line(
        "Since the start: (\\d+) datagrams, (\\d+) flows received, (\\d+) rows written, 0 rows on "
        "their way to the output; lost: (\\d+) datagrams dropped by the kernel, (\\d+) rows "
        "refused "
        "by the output, 0 rows lost to write failures, (\\d+) rows not written at stop, 0 rows "
        "without a template, 0 flows and 0 datagrams numbered by the exporter that never arrived");
    std::smatch m;
    if (!std::regex_search(log, m, line)) return std::nullopt;
    return TTotals{std::stoull(m[1]), std::stoull(m[2]), std::stoull(m[3]),
                   std::stoull(m[4]), std::stoull(m[5]), std::stoull(m[6])};
}

// The kernel's drop counter of the UDP socket bound to port (the last column of /proc/net/udp).
std::uint64_t ProcDrops(std::uint16_t port) {
    std::ifstream table("/proc/net/udp");
    std::string line;
    std::getline(table, line);
    std::uint64_t drops = 0;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local;
        fields >> slot >> local;
        if (std::stoul(local.substr(local.find(':') + 1), nullptr, 16) != port) continue;
        std::string last;
        for (std::string field; fields >> field;) last = field;
        drops += std::stoull(last);
    }
    return drops;
}

class LossTest : public ::testing::Test {
  protected:
    void SetUp() override {
        logger = std::make_unique<TLogger>(folder.Str() + "/NetFlow_%s.log");
        writer = std::make_unique<TDataWriter>(
            testing::StallingWorkers(prefix, stalled, others, logger.get()), TDestinationPlace{},
            logger.get());
    }
    TNetFlowReceiver& Start(int receiveBuffer) {
        source.SetSrc("127.0.0.1");
        source.SetPort(0);
        auto receiver = std::make_unique<TUdpNetFlowReceiver>(source, writer.get(), logger.get(),
                                                              receiveBuffer);
        TNetFlowReceiver& started = *receiver;
        receivers.Add(std::move(receiver));
        EXPECT_TRUE(WaitFor([&] { return started.State() == TReceiverState::rsReceiving; }));
        return started;
    }
    std::string Logs() const { return ReadLogs(folder.Path()); }
    // The stop of a collector: receivers, then writers (within deadline), then the totals.
    std::optional<TTotals> StopAndReadTotals(std::chrono::milliseconds deadline) {
        receivers.Drain();
        writer->SetStopDeadline(deadline);
        writer->Drain();
        receivers.Clear();
        std::optional<TTotals> totals;
        WaitFor([&] { return (totals = FindTotals(Logs())).has_value(); });
        return totals;
    }
    std::size_t RowsOnDisk(const std::string& prefixOfFiles) const {
        return OutputRows(folder.Path(), prefixOfFiles).size();
    }

    TTempFolder folder;
    const std::string prefix = folder.Str() + "/";
    std::atomic<bool> stalled{true};  // streams of sender id 1: V5 of engine 1
    std::atomic<bool> others{false};
    std::unique_ptr<TLogger> logger;
    std::unique_ptr<TDataWriter> writer;
    TSource source;
    TReceiverList receivers;
};

constexpr int FlowsPerDatagram = 30;

TEST_F(LossTest, TheKernelsDropsAreCountedWhenASmallReceiveBufferOverflows) {
    const std::uint16_t port = Start(64 * 1024).BoundPort();
    // The writer holds up the decoders and they the receiver, well within the patience: what
    // does not fit into the socket's buffer meanwhile is dropped by the kernel, nothing else.
    TUdpSender sender;
    const TBytes datagram = V5Datagram(FlowsPerDatagram, 1);
    std::uint64_t sent = 0;
    for (int i = 0; i < 3000; ++i) sent += sender.Send(datagram, port) ? 1 : 0;
    stalled = false;
    // On a busy machine the kernel may still be delivering the last datagrams (and dropping
    // some) after the sends returned: the counts are read once every datagram is either a row
    // set on disk or a drop.
    std::uint64_t drops = 0;
    ASSERT_TRUE(WaitFor([&] {
        drops = ProcDrops(port);
        return RowsOnDisk("127.0.0.1_1_5_") == (sent - drops) * FlowsPerDatagram;
    })) << RowsOnDisk("127.0.0.1_1_5_")
        << " of " << (sent - drops) * FlowsPerDatagram;
    ASSERT_GT(drops, 0u);
    const std::uint64_t arrived = sent - drops;
    const auto totals = StopAndReadTotals(std::chrono::seconds(10));
    const std::string log = Logs();
    // Reported at once, and the rest at the stop; together exactly what the kernel counted.
    static const std::regex dropLine(
        "\\] (\\d+) datagrams were dropped by the kernel: the socket's receive buffer was full");
    std::uint64_t reported = 0;
    for (std::sregex_iterator m(log.begin(), log.end(), dropLine), end; m != end; ++m)
        reported += std::stoull((*m)[1]);
    EXPECT_EQ(reported, drops) << log;
    ASSERT_TRUE(totals) << log;
    EXPECT_EQ(totals->Kernel, drops);
    EXPECT_EQ(totals->Datagrams, arrived);
    EXPECT_EQ(totals->Flows, arrived * FlowsPerDatagram);
    EXPECT_EQ(totals->Written, arrived * FlowsPerDatagram);
    EXPECT_EQ(totals->Refused, 0u);
    EXPECT_EQ(totals->Unwritten, 0u);
}

TEST_F(LossTest, RowsAreRefusedOnlyByAWriterWithoutProgressWhileTheSourcesOtherStreamWrites) {
    const std::uint16_t port = Start(TUdpNetFlowReceiver::WantedReceiveBuffer).BoundPort();
    TUdpSender sender;
    const TBytes datagram = V5Datagram(FlowsPerDatagram, 1);
    constexpr int Datagrams = 1500;
    for (int i = 0; i < Datagrams; ++i) ASSERT_TRUE(sender.Send(datagram, port));
    // The first refusal is reported at once.
    ASSERT_TRUE(
        WaitFor([&] { return CountOccurrences(Logs(), "rows were refused by the output") == 1; }));

    // A V9 stream of the same source goes to another writer, which takes and writes its rows.
    TV9Datagram v9;
    v9.Template(256, V9Fields).Data(256, V9Records(20));
    ASSERT_TRUE(sender.Send(v9.Bytes(), port));
    ASSERT_TRUE(WaitFor([&] { return RowsOnDisk("127.0.0.1_256_9_") == 20; }));
    // The held-up writer does not finish within the stop's deadline.
    const auto totals = StopAndReadTotals(std::chrono::milliseconds(200));
    ASSERT_TRUE(totals) << Logs();
    constexpr std::uint64_t V5Flows = Datagrams * FlowsPerDatagram;
    EXPECT_EQ(totals->Datagrams, Datagrams + 1u);
    EXPECT_EQ(totals->Flows, V5Flows + 20);
    EXPECT_EQ(totals->Written, 20u);
    EXPECT_EQ(totals->Kernel, 0u);
    // The held-up writer took its batch and a full pending buffer; the rest was refused.
    EXPECT_GE(totals->Refused, V5Flows - 2 * MaxPendingRows);
    EXPECT_LE(totals->Refused, V5Flows - MaxPendingRows);
    // What it held is counted as not written at the stop: every flow is accounted for.
    EXPECT_EQ(totals->Unwritten, V5Flows - totals->Refused);
    EXPECT_EQ(RowsOnDisk("127.0.0.1_1_5_"), 0u);
}

// Datagrams still in the socket when the stop's time to empty it runs out are counted for their
// source, in the totals line and the metrics, not closed away. The held-up writer holds up the
// decoders and so the receiver while the socket fills; a drain time of 0 decodes nothing of what
// the socket holds at the stop.
TEST_F(LossTest, DatagramsLeftInTheSocketAtTheStopAreCountedForTheirSource) {
    auto& receiver =
        static_cast<TUdpNetFlowReceiver&>(Start(TUdpNetFlowReceiver::WantedReceiveBuffer));
    receiver.SetDrainTime(std::chrono::milliseconds(0));
    TUdpSender sender;
    const TBytes datagram = V5Datagram(FlowsPerDatagram, 1);
    constexpr std::uint64_t Datagrams = 3000;
    for (std::uint64_t i = 0; i < Datagrams; ++i)
        ASSERT_TRUE(sender.Send(datagram, receiver.BoundPort()));
    receivers.Drain();
    writer->SetStopDeadline(std::chrono::milliseconds(200));
    writer->Drain();
    TMetricFamilies families;
    families.AddSources(receivers, writer.get());
    double unreadMetric = -1;
    for (const auto& family : families.Take())
        if (family.name == "tallowmere_source_datagrams_unread_at_stop_total")
            unreadMetric = family.metric.at(0).counter.value;
    receivers.Clear();
    std::optional<TTotals> totals;
    ASSERT_TRUE(WaitFor([&] { return (totals = FindTotals(Logs())).has_value(); })) << Logs();
    std::smatch m;
    const std::string log = Logs();
    ASSERT_TRUE(std::regex_search(
        log, m,
        std::regex("; (\\d+) datagrams lost at the stop: still in the socket when the time to "
                   "empty it ran out")))
        << log;
    const std::uint64_t unread = std::stoull(m[1]);
    EXPECT_GT(unread, 0u);
    EXPECT_EQ(unreadMetric, static_cast<double>(unread));
    EXPECT_EQ(totals->Kernel, 0u);
    EXPECT_EQ(totals->Datagrams + unread, Datagrams);
    EXPECT_EQ(totals->Flows, totals->Datagrams * FlowsPerDatagram);
    EXPECT_EQ(totals->Flows, totals->Written + totals->Refused + totals->Unwritten);
}

}  // namespace
}  // namespace tallowmere
