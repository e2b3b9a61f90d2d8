/*
 * Follows one source from its address text to its totals. Resolve comes first: it sets the address
 * that IsSender compares with, and the names that the reports, losses and readers hold by
 * reference. Each message then passes through HandleConnectionMessage, which counts it and has the
 * source's readers, or those of its TCP connection, leave its records in the batch.
 * ReportPeriodically gives up overdue data before it tells losses and totals.
 */
#include "reception/TSourceReception.h"

#include <algorithm>
#include <exception>

#include "config/Source.h"
#include "decoding/templates/TPendingSets.h"
#include "logging/TLogger.h"
#include "output/SourceName.h"
#include "output/TDataWriter.h"
#include "reception/TTemplateStore.h"
#include "text/TextRules.h"

namespace tallowmere {

// The names are still empty when the reports, losses and readers take references to them;
// NameSource fills them in later. src is held by reference too, so it must outlive the reception.
TSourceReception::TSourceReception(const TSource& src, std::size_t index, TDataWriter* writer,
                                   TLogger* logger, TTemplateStore* store, TProtocolTable protocols)
    : FSrc(src),
      FIndex(index),
      FDataWriter(writer),
      FProtocols(protocols),
      FCountsVersions(HasVersions(protocols, src.Protocol())),
      FReports(logger, FLogName, FTotalsName),
      FLosses(writer, FStreamName, FReports),
      FReaders(protocols, src.Protocol(), index, writer, FStreamName, FReports, FLosses,
               TReaderOptions{store, TPendingSets::DefaultMaxBytes}) {
    // For a family the table does not know there is no row, and the reports keep their default
    // numbering name.
    if (const TProtocolRow* row = FamilyRow(protocols, src.Protocol()))
        FReports.SetDatagramNumbering(row->DatagramNumbering);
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
    // Decided before FAddress gets the configured text, since an empty address is the only sign
    // that nothing resolved.
    const bool unresolved = FAddress.empty();
    FTaking = unresolved ? tkUnresolved : tkTaken;
    if (unresolved) FAddress = FSrc.Src();
    // Must precede the two calls below, whose log lines are filed under FLogName.
    NameSource();
    if (unresolved) FReports.Unresolved(FSrc.Src());
    FReaders.LoadKept(TTemplateStore::SourceKey(FAddress, FSrc.Port()));
}

// Reads only the atomic, not the address or the names, which the receiver thread writes without a
// lock. Before Resolve the state is tkUnknown, which takes the default branch like tkTaken.
std::string TSourceReception::NotTakenWhy() const {
    switch (FTaking.load()) {
        case tkUnresolved:
            return "its address does not resolve: no datagram is taken as this source's";
        case tkOtherFamily:
            return "its address is of the other family than the port's socket: every datagram "
                   "of it is rejected";
        default:
            return {};
    }
}

void TSourceReception::MarkOtherFamily() {
    int taken = tkTaken;
    // Exchanges only from tkTaken, so a source that did not resolve keeps that as its reason.
    FTaking.compare_exchange_strong(taken, tkOtherFamily);
}

void TSourceReception::NameSource() {
    const bool tcp = FSrc.IPProtocol() == ippTCP;
    const std::string transport = tcp ? "tcp" : "udp";
    const std::string port = std::to_string(FSrc.Port());
    FStreamName = StreamSourceText(FAddress, tcp, FSrc.Port(), FSrc.SharesAddress());
    // The brackets keep the colons of an IPv6 address apart from the one before the port.
    FLogName = !FSrc.SharesAddress() ? FAddress
               : FIsV6               ? "[" + FAddress + "]:" + port + "/" + transport
                                     : FAddress + ":" + port + "/" + transport;
    FTotalsName = FAddress + " port " + port + ", " + FamilyName(FProtocols, FSrc.Protocol()) +
                  " over " + (tcp ? "TCP" : "UDP");
    if (!FSrc.Description().empty()) FTotalsName += ", \"" + FSrc.Description() + "\"";
    if (FDataWriter != nullptr)
        FDataWriter->IdentifySource(
            FStreamName,
            TSourceIdentity{FAddress, FSrc.Port(), tcp,
                            LowerCaseAscii(FamilyName(FProtocols, FSrc.Protocol())), FIsV6});
}

void TSourceReception::Restart(std::size_t sharedBy) {
    FReaders.Restart();
    FLosses.Restart(sharedBy);
}

bool TSourceReception::IsSender(const TSenderAddress& sender) const {
    // The family is compared first because the address field of the other family stays all zero.
    // An IPv4 sender has its address in the first four of its bytes.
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
    HandleConnectionMessage(batch, i, nullptr);
}

void TSourceReception::HandleConnectionMessage(TReceivedBatch& batch, std::size_t i,
                                               TSourceReaders* connection) {
    try {
        const std::size_t size = batch.Got[i].Result.Size;
        // Counted by the family's versions where it has them.
        const bool versions = FCountsVersions && size >= 2;
        // Counted before it is read, so a message whose reading throws is still counted. The
        // version is the first two bytes, high byte first: 0 and 9 give 9, 1 and 0 give 256.
        // Messages shorter than that count under 0.
        FLosses.CountDatagram(size, versions ? (batch.Buffer(i)[0] << 8) | batch.Buffer(i)[1] : 0);
        (connection != nullptr ? *connection : FReaders).Read(batch, i);
    } catch (const std::exception& e) {
        // Out of memory or the like: this datagram is lost, the receiver goes on.
        FReports.DecodeFailed(e.what());
    }
}

TFraming TSourceReception::Framing() const {
    return FramingOf(FProtocols, FSrc.Protocol());
}

// The new readers refer to this object's stream name, reports and losses, so they must be
// destroyed before it.
std::unique_ptr<TSourceReaders> TSourceReception::NewConnectionReaders() {
    const TProtocolRow* row = FamilyRow(FProtocols, FSrc.Protocol());
    if (row == nullptr || !row->ConnectionReaders) return nullptr;
    // Over a connection the exporter sends each template before its data, and nothing is lost
    // on the way: data of a template the connection never announced is not kept for later. The
    // templates of a connection are not kept across restarts either: a new one starts without.
    return std::make_unique<TSourceReaders>(FProtocols, FSrc.Protocol(), FIndex, FDataWriter,
                                            FStreamName, FReports, FLosses, TReaderOptions{});
}

void TSourceReception::CountLosses(std::uint64_t refused, std::uint64_t undecoded,
                                   std::uint64_t kernelDrops) {
    FLosses.CountLosses(refused, undecoded, kernelDrops);
}

void TSourceReception::ReportPeriodically(std::chrono::steady_clock::time_point now, bool ending,
                                          std::chrono::seconds lossInterval,
                                          std::chrono::seconds totalsInterval) {
    // Goes first, so that sets given up now are among the losses told next and Waiting counts only
    // what is still kept.
    FReaders.Expire(now, ending);
    FLosses.ReportPeriodically(now, ending, lossInterval, totalsInterval, FReaders.Waiting());
}

bool ResolveSharingSources(const std::vector<std::unique_ptr<TSourceReception>>& sources,
                           const std::function<std::string(const TSourceReception&)>& what) {
    // Every source is resolved before families are compared, as IsV6 means nothing earlier. The
    // list must not be empty, since the first source decides.
    for (const auto& source : sources) source->Resolve();
    const bool v6 = sources.front()->IsV6();
    for (const auto& source : sources) {
        if (source->IsV6() == v6) continue;
        source->MarkOtherFamily();
        source->Report(lsWarning, what(*source), 0);
    }
    return v6;
}

}  // namespace tallowmere
