// What a receiver keeps and does for one source: the source's address as the expected sender,
// its version reports, its V9 and IPFIX templates, its streams and its reports. Sources that
// share a port share its socket and decoder threads, and each datagram goes to the source whose
// address sent it; everything here stays the source's own, as if it had a socket of its own.
// Used only by the receiver thread of the socket.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "decoding/TNetFlowV9Template.h"
#include "decoding/TNetFlowV9TemplateList.h"
#include "decoding/TV9DataFlowSplitter.h"
#include "reception/Generics.h"
#include "reception/TReceivedBatch.h"
#include "reception/TSequenceTracker.h"
#include "reception/TSourceCounters.h"
#include "reception/TUdpSocket.h"

namespace tallowmere {

class TSource;
class TDataWriter;
class TLogger;

// The sender's address text, as the log and the reports show it.
std::string FormatSender(const TSenderAddress& sender);

class TSourceReception {
  public:
    // index: the source's place among those of its socket (it tags the source's record runs).
    TSourceReception(const TSource& src, std::size_t index, TDataWriter* writer, TLogger* logger);

    // Resolves the source (once, on the receiver thread): its address is the expected sender and
    // the stream and log name for the whole run, so that no datagram waits for the resolver.
    void Resolve();
    // Forgets the streams and reports of a run before, as a new receiver would. sharedBy: how
    // many sources the socket serves, this one included.
    void Restart(std::size_t sharedBy);

    const TSource& Source() const { return FSrc; }
    std::size_t Index() const { return FIndex; }
    bool IsV6() const { return FIsV6; }
    // The address text of the source for the router and the log.
    const std::string& Address() const { return FAddress; }
    bool IsSender(const TSenderAddress& sender) const;

    // A datagram from the source's address: reports a new version, and leaves its records in
    // the batch for the decoders. A failure loses this datagram only.
    void HandleDatagram(TReceivedBatch& batch, std::size_t i);
    // Losses found outside: rows of this source the output refused, and datagrams the kernel
    // dropped on the socket (the port's first source counts those of a shared socket, since
    // nobody can tell whose they were).
    void CountLosses(std::uint64_t refused, std::uint64_t kernelDrops);
    // Losses at most every lossInterval, and only when there are some; the totals every
    // totalsInterval; both when the receiver ends.
    void ReportPeriodically(std::chrono::steady_clock::time_point now, bool ending,
                            std::chrono::seconds lossInterval, std::chrono::seconds totalsInterval);

    void Report(int severity, const std::string& msg, int error) const;

    // Gaps in an exporter's numbering are told once they have been open this long.
    static constexpr std::chrono::seconds GapSettleTime{1};

  private:
    void Decode(TReceivedBatch& batch, std::size_t i);
    void DecodeFixedLayout(std::uint16_t version, TReceivedBatch& batch, std::size_t i);
    void DecodeV9(TReceivedBatch& batch, std::size_t i);
    void DecodeIpfix(TReceivedBatch& batch, std::size_t i);
    // Leaves the run of a data flowset (set) in the batch for the decoders.
    void QueueRecords(TReceivedBatch& batch, const TNetFlowV9TemplateList& templates,
                      std::uint16_t version, std::uint32_t domain, const TNetFlowV9Template& tpl,
                      const TV9DataFlowSplitter& records);
    void LimitTemplates(TNetFlowV9TemplateList& templates, const char* what);
    int HandleOfTemplate(const TNetFlowV9TemplateList& templates, std::uint16_t version,
                         std::uint32_t domain, const TNetFlowV9Template& tpl);
    void ReportMalformed(const std::vector<std::string>& problems);
    void ReportLosses(bool gaps);
    void ReportTotals();

    const TSource& FSrc;
    const std::size_t FIndex;
    TDataWriter* const FDataWriter;
    TLogger* const FLogger;

    bool FIsV6 = false;
    TIPv4Address FV4{};
    TIPv6Address FV6{};
    std::string FAddress;

    int FHandle = 0;
    int FLastVersion = -1;  // of the last datagram from the source; -1 before the first
    int FLastV8Aggregation = -1;
    std::unique_ptr<TNetFlowV9TemplateList> FV9Templates;     // null until the first V9 datagram
    std::unique_ptr<TNetFlowV9TemplateList> FIpfixTemplates;  // null until the first IPFIX one
    // The router's handle for each V9 or IPFIX template (by domain and ID) as last stored (by its
    // serial in the list): a data flowset of a known template finds its stream without building
    // its header list. Cleared with every change of version.
    struct TTemplateHandle {
        std::uint64_t Serial = 0;
        int Handle = 0;
    };
    std::unordered_map<std::uint64_t, TTemplateHandle> FV9Handles;
    std::size_t FSharedBy = 1;
    TSourceCounters FTotals;      // since the receiver started
    TSourceCounters FUnreported;  // losses since the last loss report
    TSequenceTracker FSequences;
    std::chrono::steady_clock::time_point FLastLossReport{};
    std::chrono::steady_clock::time_point FLastTotalsReport{};
    std::chrono::steady_clock::time_point FGapSince{};  // the oldest gap not yet told
    // Malformed messages are reported at most once a second, with how many came meanwhile.
    std::chrono::steady_clock::time_point FLastMalformedReport{};
    std::uint64_t FMalformedSince = 0;
};

}  // namespace tallowmere
