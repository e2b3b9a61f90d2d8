// What one source sent and what of it was lost, and where: the counts behind a receiver's loss
// reports and its periodic totals. They belong to the source (its address), not to the socket
// it arrives on, except the kernel's drops, which the kernel counts per socket.
#pragma once

#include <cstdint>

namespace tallowmere {

struct TSourceCounters {
    std::uint64_t Datagrams = 0;  // from the source's address
    std::uint64_t Flows = 0;      // records found in them
    // Datagrams the kernel dropped on the source's socket: its receive buffer was full.
    std::uint64_t KernelDrops = 0;
    // Rows the output refused: its writer made no progress for too long, or a stop.
    std::uint64_t Refused = 0;
    // Numbered by the exporter but never arrived: flows (V5 to V8) and datagrams (V9). They
    // shrink when a datagram counted missing arrives late.
    std::int64_t MissingFlows = 0;
    std::int64_t MissingDatagrams = 0;
    // sFlow samples and records of formats without a decoder, skipped by their length.
    std::uint64_t SkippedSamples = 0;
    std::uint64_t SkippedRecords = 0;

    bool AnyLoss() const {
        return KernelDrops > 0 || Refused > 0 || MissingFlows > 0 || MissingDatagrams > 0;
    }
};

}  // namespace tallowmere
