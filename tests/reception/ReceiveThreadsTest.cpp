// One exporter's socket read by several threads: its datagrams, sent over a real loopback socket
// in a chosen order (late ones, and ones never sent), reach the readers out of order, and the
// numbers counted as never arrived are exactly those never sent. Real receiver, real router and
// CSV files, real logger; the held-up writer of the auto case is a test writer
// (tests/output/StallingWorker.h).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <regex>

#include "ReceptionTestSupport.h"
#include "config/Config.h"
#include "logging/TLogger.h"
#include "output/TDataWriter.h"
#include "reception/TReceiverList.h"
#include "reception/TUdpNetFlowReceiver.h"
#include "tests/decoding/SFlowBuilders.h"
#include "tests/output/StallingWorker.h"

namespace tallowmere {
namespace {

using namespace test;

struct TCounted {
    std::uint64_t Datagrams = 0, Flows = 0, Written = 0, Kernel = 0, MissingFlows = 0,
                  MissingDatagrams = 0;
};

// The totals line a receiver logs at the stop.
std::optional<TCounted> FindTotals(const std::string& log) {
    static const std::regex line(
        "Since the start: (\\d+) datagrams, (\\d+) flows received, (\\d+) rows written, 0 rows on "
        "their way to the output; lost: (\\d+) datagrams dropped by the kernel, 0 rows refused by "
        "the output, 0 rows lost to write failures, 0 rows not written at stop, 0 rows without a "
        "template, (\\d+) flows and (\\d+) datagrams numbered by the exporter that never arrived");
    std::smatch m;
    if (!std::regex_search(log, m, line)) return std::nullopt;
    return TCounted{std::stoull(m[1]), std::stoull(m[2]), std::stoull(m[3]),
                    std::stoull(m[4]), std::stoull(m[5]), std::stoull(m[6])};
}

void PutU32(TBytes& bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}

constexpr int V5Flows = 30;

// Datagram k of each family, numbered as its exporter numbers it.
struct TFamily {
    const char* Name;
    TProtocol Protocol;
    TBytes (*Make)(std::uint32_t k);
    std::uint64_t FlowsEach;         // flows (rows) in one datagram
    std::uint64_t MissingFlowsEach;  // per datagram never sent: units of the flow numbering
    std::uint64_t MissingDatagramsEach;
};

TBytes V5(std::uint32_t k) {
    TBytes bytes = V5Datagram(V5Flows);
    PutU32(bytes, 16, k * V5Flows);  // the flows exported before this datagram
    return bytes;
}

TBytes V9(std::uint32_t k) {
    TV9Datagram datagram(3);
    datagram.Template(256, V9Fields).Data(256, V9Records(2));
    TBytes bytes = datagram.Bytes();
    PutU32(bytes, 12, k);  // the datagrams of the source id before this one
    return bytes;
}

TBytes SFlow(std::uint32_t k) {
    const TBytes frame = EthernetFrame(0x0800, IPv4Packet(17, UdpHeader(1000, 53)));
    return SFlowDatagram({SFlowItem(1, FlowSample({HeaderRecord(frame)}, k + 1))}, k + 1, 3);
}

const TFamily Families[] = {
    {"V5", fpNetFlow, V5, V5Flows, V5Flows, 0},
    {"V9", fpNetFlow, V9, 2, 0, 1},
    // A flow sample's number is counted as a flow, the datagram's as a datagram.
    {"sFlow", fpSFlow, SFlow, 1, 1, 1},
};

// The order datagrams 0 .. count-1 are sent in: blocks of block datagrams each sent backwards
// (every datagram but a block's first arrives late), and every skip-th never sent.
struct TOrder {
    const char* Name;
    std::uint32_t Block;
    std::uint32_t Skip;  // 0: none
};

const TOrder Orders[] = {
    {"in_order", 1, 0},
    {"late", 97, 0},
    {"late_and_lost", 61, 13},
    {"lost", 1, 7},
};

std::vector<std::uint32_t> SendOrder(std::uint32_t count, const TOrder& order) {
    std::vector<std::uint32_t> sent{0};  // the first sets where the numbering starts
    for (std::uint32_t begin = 1; begin < count; begin += order.Block) {
        const std::uint32_t end = std::min(count, begin + order.Block);
        for (std::uint32_t k = end; k-- > begin;)
            if (order.Skip == 0 || k % order.Skip != 0 || k == count - 1) sent.push_back(k);
    }
    return sent;
}

class ReceiveThreadsTest
    : public ::testing::TestWithParam<std::tuple<const TFamily*, const TOrder*>> {
  protected:
    void SetUp() override {
        logger = std::make_unique<TLogger>(folder.Str() + "/NetFlow_%s.log");
        writer =
            std::make_unique<TDataWriter>(dtFlatFile, folder.Str() + "/", fftCSV, "", logger.get());
    }
    std::string Logs() const { return ReadLogs(folder.Path()); }

    TTempFolder folder;
    std::unique_ptr<TLogger> logger;
    std::unique_ptr<TDataWriter> writer;
    TSource source;
    TReceiverList receivers;
};

TEST_P(ReceiveThreadsTest, OnlyWhatWasNeverSentIsCountedAsNeverArrived) {
    const auto& [family, order] = GetParam();
    source.SetSrc("127.0.0.1");
    source.SetPort(0);
    source.SetProtocol(family->Protocol);
    auto made = std::make_unique<TUdpNetFlowReceiver>(
        std::vector<const TSource*>{&source}, writer.get(), logger.get(),
        TUdpNetFlowReceiver::WantedReceiveBuffer, std::stop_token{}, nullptr, StandardProtocols(),
        4);
    TUdpNetFlowReceiver& receiver = *made;
    receivers.Add(std::move(made));
    ASSERT_TRUE(WaitFor([&] { return receiver.State() == TReceiverState::rsReceiving; }));
    EXPECT_EQ(receiver.ReceiveThreads(), 4u);

    constexpr std::uint32_t Count = 3000;
    const std::vector<std::uint32_t> sent = SendOrder(Count, *order);
    TUdpSender sender;
    for (const std::uint32_t k : sent)
        ASSERT_TRUE(sender.Send(family->Make(k), receiver.BoundPort()));
    const std::uint64_t lost = Count - sent.size();
    receivers.Drain();
    writer->Drain();
    receivers.Clear();
    std::optional<TCounted> totals;
    ASSERT_TRUE(WaitFor([&] { return (totals = FindTotals(Logs())).has_value(); })) << Logs();
    EXPECT_EQ(totals->Kernel, 0u);
    EXPECT_EQ(totals->Datagrams, sent.size());
    EXPECT_EQ(totals->Flows, sent.size() * family->FlowsEach);
    EXPECT_EQ(totals->Written, sent.size() * family->FlowsEach);
    EXPECT_EQ(totals->MissingFlows, lost * family->MissingFlowsEach);
    EXPECT_EQ(totals->MissingDatagrams, lost * family->MissingDatagramsEach);
    EXPECT_NE(Logs().find("Receiving with 4 threads"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(FamiliesAndOrders, ReceiveThreadsTest,
                         ::testing::Combine(::testing::ValuesIn([] {
                                                std::vector<const TFamily*> all;
                                                for (const TFamily& f : Families) all.push_back(&f);
                                                return all;
                                            }()),
                                            ::testing::ValuesIn([] {
                                                std::vector<const TOrder*> all;
                                                for (const TOrder& o : Orders) all.push_back(&o);
                                                return all;
                                            }())),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param)->Name) + "_" +
                                    std::get<1>(info.param)->Name;
                         });

// Auto: a socket that held a backlog for most of a second's batches gets another thread, and
// every datagram is still received once. The backlog is made by a writer held up for a moment.
TEST(ReceiveThreadsAuto, ABacklogAddsAThreadAndEveryDatagramIsCounted) {
    TTempFolder folder;
    auto logger = std::make_unique<TLogger>(folder.Str() + "/NetFlow_%s.log");
    std::atomic<bool> stalled{true};
    std::atomic<bool> others{false};
    auto writer = std::make_unique<TDataWriter>(
        testing::StallingWorkers(folder.Str() + "/", stalled, others, logger.get()),
        TDestinationPlace{}, logger.get());
    TSource source;
    source.SetSrc("127.0.0.1");
    source.SetPort(0);
    TReceiverList receivers;
    auto made = std::make_unique<TUdpNetFlowReceiver>(
        std::vector<const TSource*>{&source}, writer.get(), logger.get(),
        TUdpNetFlowReceiver::WantedReceiveBuffer, std::stop_token{}, nullptr, StandardProtocols(),
        TUdpNetFlowReceiver::AutoReceiveThreads);
    TUdpNetFlowReceiver& receiver = *made;
    receivers.Add(std::move(made));
    ASSERT_TRUE(WaitFor([&] { return receiver.State() == TReceiverState::rsReceiving; }));
    EXPECT_EQ(receiver.ReceiveThreads(), 1u);

    TUdpSender sender;
    const TBytes datagram = V5Datagram(V5Flows, 1);  // engine 1: the held-up stream
    constexpr std::uint64_t Datagrams = 20000;
    for (std::uint64_t i = 0; i < Datagrams; ++i)
        ASSERT_TRUE(sender.Send(datagram, receiver.BoundPort()));
    stalled = false;
    ASSERT_TRUE(WaitFor([&] {
        return ReadLogs(folder.Path()).find("Receiving with 2 threads") != std::string::npos;
    })) << ReadLogs(folder.Path());
    EXPECT_GE(receiver.ReceiveThreads(), 2u);
    receivers.Drain();
    writer->Drain();
    receivers.Clear();
    std::optional<TCounted> totals;
    ASSERT_TRUE(WaitFor([&] { return (totals = FindTotals(ReadLogs(folder.Path()))).has_value(); }))
        << ReadLogs(folder.Path());
    EXPECT_EQ(totals->Datagrams + totals->Kernel, Datagrams);
    EXPECT_EQ(totals->Written, totals->Datagrams * V5Flows);
}

}  // namespace
}  // namespace tallowmere
