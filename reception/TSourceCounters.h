// What one source sent and what of it was lost, and where: the counts behind a receiver's loss
// reports and its periodic totals. They belong to the source (its address), not to the socket
// it arrives on, except the kernel's drops, which the kernel counts per socket.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "sync/TCounter.h"

namespace tallowmere {

struct TSourceCounters {
    std::uint64_t Datagrams = 0;  // from the source's address
    std::uint64_t Bytes = 0;      // their bytes, as received (UDP payload)
    std::uint64_t Flows = 0;      // records found in them
    // Datagrams the kernel dropped on the source's socket: its receive buffer was full.
    std::uint64_t KernelDrops = 0;
    // Rows the output refused: its writer made no progress for too long, or a stop.
    std::uint64_t Refused = 0;
    // Data sets whose template never came in time (or was withdrawn, or did not fit the room
    // kept for them): each counts as one row (and one flow received), since without its
    // template a set's records cannot be told apart.
    std::uint64_t WithoutTemplate = 0;
    // Records whose decoding failed (out of memory or the like).
    std::uint64_t Undecoded = 0;
    // Numbered by the exporter but never arrived: flows (V5 to V8) and datagrams (V9). They
    // shrink when a datagram counted missing arrives late.
    std::int64_t MissingFlows = 0;
    std::int64_t MissingDatagrams = 0;
    // sFlow samples and records of formats without a decoder, skipped by their length.
    std::uint64_t SkippedSamples = 0;
    std::uint64_t SkippedRecords = 0;
    // Datagrams from the source still in its socket when the stop's time to empty it ran out:
    // never read, so in none of the counts above.
    std::uint64_t UnreadAtStop = 0;

    bool AnyLoss() const {
        return KernelDrops > 0 || Refused > 0 || WithoutTemplate > 0 || Undecoded > 0 ||
               MissingFlows > 0 || MissingDatagrams > 0;
    }
};

// A source's counts since its receiver started, as the receiver thread keeps them and any thread
// may read them: the totals line and the metrics read these same counts. Datagrams and flows are
// also kept by the datagram's version (1 to 10; 0 for any other).
struct TSourceTotals {
    static constexpr std::size_t Versions = 11;
    static std::size_t VersionSlot(unsigned version) { return version < Versions ? version : 0; }

    TCounter Datagrams;
    TCounter Bytes;
    TCounter Flows;
    TCounter KernelDrops;
    TCounter Refused;
    TCounter WithoutTemplate;
    TCounter Undecoded;
    TSignedCounter MissingFlows;
    TSignedCounter MissingDatagrams;
    TCounter SkippedSamples;
    TCounter SkippedRecords;
    TCounter UnreadAtStop;
    // When the last datagram came, in milliseconds since 1970 (UTC); 0 before the first.
    std::atomic<std::int64_t> LastDatagramMs{0};
    std::array<TCounter, Versions> DatagramsOfVersion;
    std::array<TCounter, Versions> BytesOfVersion;
    std::array<TCounter, Versions> FlowsOfVersion;

    TSourceCounters Snapshot() const {
        TSourceCounters t;
        t.Datagrams = Datagrams.Value();
        t.Bytes = Bytes.Value();
        t.Flows = Flows.Value();
        t.KernelDrops = KernelDrops.Value();
        t.Refused = Refused.Value();
        t.WithoutTemplate = WithoutTemplate.Value();
        t.Undecoded = Undecoded.Value();
        t.MissingFlows = MissingFlows.Value();
        t.MissingDatagrams = MissingDatagrams.Value();
        t.SkippedSamples = SkippedSamples.Value();
        t.SkippedRecords = SkippedRecords.Value();
        t.UnreadAtStop = UnreadAtStop.Value();
        return t;
    }
};

}  // namespace tallowmere
