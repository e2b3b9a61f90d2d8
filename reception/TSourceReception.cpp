#include "reception/TSourceReception.h"

#include <algorithm>
#include <exception>

#include "config/Source.h"
#include "reception/TTemplateStore.h"

namespace tallowmere {

TSourceReception::TSourceReception(const TSource& src, std::size_t index, TDataWriter* writer,
                                   TLogger* logger, TTemplateStore* store)
    : FSrc(src),
      FIndex(index),
      FDataWriter(writer),
      FReports(logger, FAddress),
      FLosses(writer, FAddress, FReports),
      FDispatch(index, writer, FAddress, FReports, FLosses, src.Protocol() == fpSFlow, store),
      FIsSyslog(src.Protocol() == fpSyslog),
      FSyslog(index, writer, FAddress, FReports, FLosses) {
    if (src.Protocol() == fpSFlow) FReports.SetSFlow();
}

void TSourceReception::Resolve() {
    FAddress = FSrc.IP();
    FIsV6 = IsIPv6Address(FAddress);
    if (FIsV6) {
        FV6 = ParseIPv6Address(FAddress);
    } else {
        // All zero for a text that is no IPv4 address, so that no sender matches.
        FV4 = ParseIPv4Address(FAddress);
    }
    if (FAddress.empty()) {
        FAddress = FSrc.Src();
        FReports.Unresolved(FSrc.Src());
    }
    if (!FIsSyslog) FDispatch.LoadTemplates(TTemplateStore::SourceKey(FAddress, FSrc.Port()));
}

void TSourceReception::Restart(std::size_t sharedBy) {
    FDispatch.Restart();
    FSyslog.Restart();
    FLosses.Restart(sharedBy);
}

bool TSourceReception::IsSender(const TSenderAddress& sender) const {
    if (sender.IsV6 != FIsV6) return false;
    if (sender.IsV6) return SameIPv6Address(sender.Bytes, FV6);
    TIPv4Address v4;
    std::copy_n(sender.Bytes.begin(), 4, v4.begin());
    return SameIPv4Address(v4, FV4);
}

void TSourceReception::Report(int severity, const std::string& msg, int error) const {
    FReports.Report(severity, msg, error);
}

void TSourceReception::HandleDatagram(TReceivedBatch& batch, std::size_t i) {
    HandleConnectionMessage(batch, i, FDispatch);
}

void TSourceReception::HandleConnectionMessage(TReceivedBatch& batch, std::size_t i,
                                               TDatagramDispatch& connection) {
    try {
        if (FIsSyslog) {
            // A syslog message carries no sequence number to read.
            FLosses.CountMessage(batch.Got[i].Result.Size);
            FSyslog.Dispatch(batch, i);
            return;
        }
        FLosses.CountDatagram(batch.Buffer(i), batch.Got[i].Result.Size);
        connection.Dispatch(batch, i);
    } catch (const std::exception& e) {
        // Out of memory or the like: this datagram is lost, the receiver goes on.
        FReports.DecodeFailed(e.what());
    }
}

std::unique_ptr<TDatagramDispatch> TSourceReception::NewConnectionDispatch() {
    // Over a connection the exporter sends each template before its data, and nothing is lost
    // on the way: data of a template the connection never announced is not kept for later. The
    // templates of a connection are not kept across restarts either: a new one starts without.
    return std::make_unique<TDatagramDispatch>(FIndex, FDataWriter, FAddress, FReports, FLosses,
                                               false, nullptr, 0);
}

void TSourceReception::CountLosses(std::uint64_t refused, std::uint64_t undecoded,
                                   std::uint64_t kernelDrops) {
    FLosses.CountLosses(refused, undecoded, kernelDrops);
}

void TSourceReception::ReportPeriodically(std::chrono::steady_clock::time_point now, bool ending,
                                          std::chrono::seconds lossInterval,
                                          std::chrono::seconds totalsInterval) {
    FDispatch.ExpirePending(now, ending);
    FLosses.ReportPeriodically(now, ending, lossInterval, totalsInterval, FDispatch.PendingSets());
}

}  // namespace tallowmere
