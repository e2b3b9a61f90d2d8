#include "reception/TSourceLosses.h"

#include <time.h>

#include <algorithm>

#include "decoding/ExportSequence.h"
#include "output/TDataWriter.h"

namespace tallowmere {

TSourceLosses::TSourceLosses(TDataWriter* writer, const std::string& address,
                             const TSourceReports& reports)
    : FDataWriter(writer), FAddress(address), FReports(reports) {}

void TSourceLosses::Restart(std::size_t sharedBy) {
    FSharedBy = sharedBy;
    FLastTotalsReport = std::chrono::steady_clock::now();
}

void TSourceLosses::CountDatagram(std::size_t received, unsigned version) {
    const std::size_t slot = TSourceTotals::VersionSlot(version);
    FTotals.Datagrams.Add(1);
    FTotals.Bytes.Add(received);
    FTotals.DatagramsOfVersion[slot].Add(1);
    FTotals.BytesOfVersion[slot].Add(received);
    // The coarse clock is read without a system call, and is fine enough for "when last".
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    FTotals.LastDatagramMs.store(std::int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1000000,
                                 std::memory_order_relaxed);
}

void TSourceLosses::CountUnreadAtStop(std::uint64_t datagrams) {
    FTotals.UnreadAtStop.Add(datagrams);
}

void TSourceLosses::CountSequence(const TExportSequence& seq) {
    const std::int64_t missing = FSequences.Observe(seq);
    (seq.CountsDatagrams ? FUnreported.MissingDatagrams : FUnreported.MissingFlows) += missing;
    (seq.CountsDatagrams ? FTotals.MissingDatagrams : FTotals.MissingFlows).Add(missing);
    if (missing > 0 && FGapSince == std::chrono::steady_clock::time_point{})
        FGapSince = std::chrono::steady_clock::now();
}

void TSourceLosses::CountSkipped(std::uint64_t samples, std::uint64_t records) {
    FTotals.SkippedSamples.Add(samples);
    FTotals.SkippedRecords.Add(records);
}

void TSourceLosses::CountFlows(std::uint64_t flows, unsigned version) {
    FTotals.Flows.Add(flows);
    FTotals.FlowsOfVersion[TSourceTotals::VersionSlot(version)].Add(flows);
}

void TSourceLosses::CountWithoutTemplate(std::uint64_t sets, unsigned version) {
    CountFlows(sets, version);
    FTotals.WithoutTemplate.Add(sets);
    FUnreported.WithoutTemplate += sets;
}

void TSourceLosses::CountLosses(std::uint64_t refused, std::uint64_t undecoded,
                                std::uint64_t kernelDrops) {
    FTotals.Refused.Add(refused);
    FUnreported.Refused += refused;
    FTotals.Undecoded.Add(undecoded);
    FTotals.KernelDrops.Add(kernelDrops);
    FUnreported.KernelDrops += kernelDrops;
}

void TSourceLosses::ReportPeriodically(std::chrono::steady_clock::time_point now, bool ending,
                                       std::chrono::seconds lossInterval,
                                       std::chrono::seconds totalsInterval, std::size_t pending) {
    const TSourceCounters& lost = FUnreported;
    if (lost.MissingFlows <= 0 && lost.MissingDatagrams <= 0) FGapSince = {};
    // A gap is told only once it has been open for a while: datagrams of an exporter whose
    // cores send side by side arrive a little out of order and fill it meanwhile.
    const bool gaps = FGapSince != std::chrono::steady_clock::time_point{} &&
                      (ending || now - FGapSince >= GapSettleTime);
    const bool due = ending || FLastLossReport == std::chrono::steady_clock::time_point{} ||
                     now - FLastLossReport >= lossInterval;
    if (due && (lost.KernelDrops > 0 || lost.Refused > 0 || lost.WithoutTemplate > 0 || gaps)) {
        FLastLossReport = now;
        ReportLosses(gaps);
    }
    if (ending || now - FLastTotalsReport >= totalsInterval) {
        FLastTotalsReport = now;
        FReports.Totals(FTotals.Snapshot(),
                        FDataWriter ? FDataWriter->SourceOutput(FAddress) : TSourceOutput{},
                        pending);
    }
}

void TSourceLosses::ReportLosses(bool gaps) {
    TSourceCounters& lost = FUnreported;
    if (lost.KernelDrops > 0) FReports.KernelDrops(lost.KernelDrops, FSharedBy);
    if (lost.Refused > 0) FReports.Refused(lost.Refused);
    if (lost.WithoutTemplate > 0) FReports.WithoutTemplate(lost.WithoutTemplate);
    if (gaps && lost.MissingFlows > 0) FReports.MissingFlows(lost.MissingFlows);
    if (gaps && lost.MissingDatagrams > 0) FReports.MissingDatagrams(lost.MissingDatagrams);
    // Late arrivals after a report leave a negative count, which the next gaps make up for.
    lost.KernelDrops = 0;
    lost.Refused = 0;
    lost.WithoutTemplate = 0;
    if (!gaps) return;
    lost.MissingFlows = std::min<std::int64_t>(lost.MissingFlows, 0);
    lost.MissingDatagrams = std::min<std::int64_t>(lost.MissingDatagrams, 0);
    FGapSince = {};
}

}  // namespace tallowmere
