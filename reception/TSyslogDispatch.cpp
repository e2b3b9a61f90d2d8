/*
 * Turns each syslog message of a batch into a record run with its own parser, for the decoders to
 * read later. The first message after a start is reported with its sender; the stream's handle is
 * fetched once and reused until Restart.
 */
#include "reception/TSyslogDispatch.h"

#include <chrono>
#include <memory>

#include "decoding/syslog/TSyslogParser.h"
#include "logging/TLogger.h"
#include "output/TDataWriter.h"

namespace tallowmere {

TSyslogDispatch::TSyslogDispatch(std::size_t index, TDataWriter* writer, const std::string& address,
                                 const TSourceReports& reports, TSourceLosses& losses)
    : FIndex(index), FDataWriter(writer), FAddress(address), FReports(reports), FLosses(losses) {}

void TSyslogDispatch::Restart() {
    FHandle = 0;
    FReported = false;
}

void TSyslogDispatch::Dispatch(TReceivedBatch& batch, std::size_t i) {
    const TReceivedDatagram& got = batch.Got[i];
    const std::string sender = FormatSender(got.Sender);
    if (!FReported) {
        FReported = true;
        FReports.Report(lsInfo, "Receiving syslog messages from " + sender, 0);
    }
    // Without a writer the first sender is still reported, but nothing is counted or queued.
    if (!FDataWriter) return;
    FLosses.CountFlows(1, 0);
    // 0 means no handle yet; while it stays 0, the next message asks again.
    if (FHandle == 0)
        FHandle = FDataWriter->SetHeaders(FAddress, SyslogStream, 0, TSyslogParser::Headers());
    const auto received = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    batch.Records.push_back(TRecordRun{
        FHandle,
        std::make_unique<TSyslogParser>(batch.Buffer(i), got.Result.Size, received.count(), sender),
        nullptr, std::nullopt, FIndex, nullptr, nullptr});
}

}  // namespace tallowmere
