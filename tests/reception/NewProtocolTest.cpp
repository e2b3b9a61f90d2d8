// A protocol the collector does not know, added as what a new protocol takes: one reader and one
// row of a protocol table. Its datagrams go through a real receiver on a loopback socket, the
// reception and the decoders as they are, and the real router into CSV files; nothing else of the
// house knows it.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ReceptionTestSupport.h"
#include "config/Config.h"
#include "decoding/Protocols.h"
#include "decoding/TBigEndianReader.h"
#include "logging/TLogger.h"
#include "output/TDataWriter.h"
#include "reception/TReceiverList.h"
#include "reception/TUdpNetFlowReceiver.h"

namespace tallowmere {
namespace {

using namespace test;

// The "meter" protocol of this test: a 16-bit version (1), a 16-bit count and that many
// records of a 32-bit meter id and a 32-bit reading.
constexpr auto MeterFamily = static_cast<TProtocol>(7);
constexpr int MeterStream = 0x7D000000;

class TMeterRecords final : public TRecordSource {
  public:
    TMeterRecords(const TMessage& message)
        : FBytes(message.Buffer, message.Size),
          FCount(std::min<int>(FBytes.U16(2), static_cast<int>((message.Size - 4) / 8))) {}

    int Count() const override { return FCount; }
    bool FillRow(int idx, TRow& row) const override {
        if (idx < 0 || idx >= FCount) return false;
        row.clear();
        row.push_back(std::to_string(FBytes.U32(4 + 8 * idx)));
        row.push_back(std::to_string(FBytes.U32(8 + 8 * idx)));
        return true;
    }

  private:
    const TBigEndianReader FBytes;
    const int FCount;
};

class TMeterReader final : public TReader {
  public:
    explicit TMeterReader(TReaderHost& host) : FHost(host) {}

    void Read(const TMessage& message) override {
        if (!FHost.Decodes() || message.Size < 4) return;
        auto records = std::make_unique<TMeterRecords>(message);
        FHost.CountFlows(static_cast<std::uint64_t>(records->Count()), 1);
        if (FStream.Handle == 0)
            FStream = FHost.Stream(MeterStream, 0, {{"MeterId", 10}, {"Reading", 10}});
        FHost.Queue(FStream, std::move(records));
    }

    static std::unique_ptr<TReader> Make(TReaderHost& host, const TReaderOptions&) {
        return std::make_unique<TMeterReader>(host);
    }

  private:
    TReaderHost& FHost;
    TStreamRef FStream;
};

int MeterVersion(const TMessage& m) {
    return (m.Buffer[0] << 8) | m.Buffer[1];
}

std::string MeterShown(int version) {
    return "meter readings V" + std::to_string(version);
}

std::string MeterStreamName(int) {
    return "meter";
}

// The collector's protocols and the meter's row.
std::vector<TProtocolRow> WithMeter() {
    const TProtocolTable standard = StandardProtocols();
    std::vector<TProtocolRow> table(standard.begin(), standard.end());
    table.push_back({MeterFamily, 1, "meter", true, false, TFraming::None, false, MeterVersion,
                     MeterShown, "meter", MeterStream, 1, MeterStreamName, TMeterReader::Make});
    return table;
}

TBytes MeterDatagram(std::uint16_t version, const std::vector<std::pair<int, int>>& readings) {
    TWire wire;
    wire.U16(version).U16(static_cast<std::uint16_t>(readings.size()));
    for (const auto& [id, reading] : readings)
        wire.U32(static_cast<std::uint32_t>(id)).U32(static_cast<std::uint32_t>(reading));
    return wire.Bytes();
}

TEST(NewProtocol, IsOneReaderAndOneTableRowFromTheSocketToItsFile) {
    TTempFolder folder;
    TLogger logger(folder.Str() + "/NetFlow_%s.log");
    TDataWriter writer(dtFlatFile, folder.Str() + "/", fftCSV, "", &logger);
    const std::vector<TProtocolRow> protocols = WithMeter();
    TSource meter, netflow;
    meter.SetSrc("127.0.0.1");
    meter.SetProtocol(MeterFamily);
    netflow.SetSrc("127.0.0.2");
    TReceiverList receivers;
    auto shared = std::make_unique<TUdpNetFlowReceiver>(
        std::vector<const TSource*>{&meter, &netflow}, &writer, &logger,
        TUdpNetFlowReceiver::WantedReceiveBuffer, std::stop_token{}, nullptr, protocols);
    TUdpNetFlowReceiver& receiver = *shared;
    receivers.Add(std::move(shared));
    ASSERT_TRUE(WaitFor([&] { return receiver.State() == TReceiverState::rsReceiving; }));

    TUdpSender meterSender("127.0.0.1"), netflowSender("127.0.0.2");
    ASSERT_TRUE(meterSender.Send(MeterDatagram(1, {{17, 230}, {18, 231}}), receiver.BoundPort()));
    // A version the table has no row for is reported and not read.
    ASSERT_TRUE(meterSender.Send(MeterDatagram(2, {{19, 1}}), receiver.BoundPort()));
    ASSERT_TRUE(meterSender.Send(MeterDatagram(1, {{17, 232}}), receiver.BoundPort()));
    // The protocols of the collector still read their own beside it.
    ASSERT_TRUE(netflowSender.Send(V5Datagram(1), receiver.BoundPort()));

    // The meter's file is named by its row.
    ASSERT_TRUE(
        WaitFor([&] { return OutputRows(folder.Path(), "127.0.0.1_0_meter_").size() >= 3; }));
    ASSERT_TRUE(WaitFor([&] { return OutputRows(folder.Path(), "127.0.0.2_0_5_").size() >= 1; }));
    EXPECT_EQ(OutputRows(folder.Path(), "127.0.0.1_0_meter_"),
              (std::vector<std::string>{"17,230", "18,231", "17,232"}));
    EXPECT_EQ(OutputRows(folder.Path(), "127.0.0.2_0_5_"), std::vector<std::string>{V5Row(0)});
    ASSERT_TRUE(WaitFor([&] {
        return CountOccurrences(ReadLogs(folder.Path()),
                                "Receiving meter readings V1 from 127.0.0.1") == 1;
    }));
    EXPECT_EQ(
        CountOccurrences(ReadLogs(folder.Path()), "Receiving meter readings V2 from 127.0.0.1"), 1);
    EXPECT_EQ(receiver.SourceAt(0).Totals().Flows.Value(), 3u);
}

}  // namespace
}  // namespace tallowmere
