// What one source sent and lost, and when that is told: its datagrams and flows, the kernel's
// drops and the rows the output refused, and the gaps in the exporter's numbering.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "reception/TSequenceTracker.h"
#include "reception/TSourceCounters.h"
#include "reception/TSourceReports.h"

namespace tallowmere {

class TDataWriter;

class TSourceLosses {
  public:
    // address: the source's name at the router, whose written rows the totals tell.
    TSourceLosses(TDataWriter* writer, const std::string& address, const TSourceReports& reports);

    // A new run: the totals are next due a totals interval from now. sharedBy: how many sources
    // the socket serves, this one included.
    void Restart(std::size_t sharedBy);

    // A datagram or message of received bytes, of version (0 for a family without versions);
    // its reader counts the exporter's numbering in it (CountSequence).
    void CountDatagram(std::size_t received, unsigned version);
    // Datagrams of the source left in its socket when the stop's time to empty it ran out.
    void CountUnreadAtStop(std::uint64_t datagrams);
    // A number of the exporter's found in a datagram (its header's sequence number, sFlow's
    // datagram and sample sequence numbers), with the gaps it opens or fills.
    void CountSequence(const TExportSequence& seq);
    // Flows (rows) of a datagram of version (0 for a protocol without versions).
    void CountFlows(std::uint64_t flows, unsigned version);
    void CountSkipped(std::uint64_t samples, std::uint64_t records);
    // Data sets given up without their template: rows (and flows received) of their own.
    void CountWithoutTemplate(std::uint64_t sets, unsigned version);
    // Rows of this source the output refused, records whose decoding failed, and datagrams the
    // kernel dropped on its socket.
    void CountLosses(std::uint64_t refused, std::uint64_t undecoded, std::uint64_t kernelDrops);

    // Losses at most every lossInterval, and only when there are some; the totals every
    // totalsInterval; both when the receiver ends. pending: data sets still waiting for their
    // template, which the totals mention.
    void ReportPeriodically(std::chrono::steady_clock::time_point now, bool ending,
                            std::chrono::seconds lossInterval, std::chrono::seconds totalsInterval,
                            std::size_t pending = 0);

    // The counts since the receiver started, which any thread may read.
    const TSourceTotals& Totals() const { return FTotals; }

    // Gaps in an exporter's numbering are told once they have been open this long.
    static constexpr std::chrono::seconds GapSettleTime{1};

  private:
    void ReportLosses(bool gaps);

    TDataWriter* const FDataWriter;
    const std::string& FAddress;
    const TSourceReports& FReports;

    std::size_t FSharedBy = 1;
    TSourceTotals FTotals;        // since the receiver started
    TSourceCounters FUnreported;  // losses since the last loss report
    TSequenceTracker FSequences;
    std::chrono::steady_clock::time_point FLastLossReport{};
    std::chrono::steady_clock::time_point FLastTotalsReport{};
    std::chrono::steady_clock::time_point FGapSince{};  // the oldest gap not yet told
};

}  // namespace tallowmere
