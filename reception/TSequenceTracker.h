// What an exporter numbered but never arrived, per numbering (ExportSequence.h). A number ahead
// of the one expected leaves a gap that counts as lost; a datagram arriving late into a gap
// takes its units back out. A number far behind the expected one is an exporter that started
// its numbering again, and a jump too large to be a loss a numbering that started anew; both
// count nothing. Numbers a little behind that fill no gap are repeats, and count nothing,
// except while a numbering is new: datagrams received by several threads may reach the tracker
// out of order from the first, so one a little before the first number seen is an earlier one,
// and the numbers between are a gap like any other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "decoding/ExportSequence.h"

namespace tallowmere {

class TSequenceTracker {
  public:
    // Units that went missing with this datagram; negative for units counted missing before
    // that arrived now.
    std::int64_t Observe(const TExportSequence& seq);

    // How far behind the expected number a datagram may be and still be a late or repeated one.
    static constexpr std::uint32_t ReorderWindow = 1u << 16;
    // The largest jump ahead that counts as a loss.
    static constexpr std::uint32_t MaxGap = 1u << 26;
    // Gaps remembered per numbering for late datagrams to fill, newest kept. An exporter whose
    // cores send side by side from one numbering interleaves their datagrams, each leaving
    // gaps that the others fill a moment later.
    static constexpr std::size_t MaxGaps = 1024;
    // A numbering is new for this many datagrams.
    static constexpr std::uint32_t NewFor = 1024;
    // Numberings remembered per source: a sender that makes up source ids cannot fill memory.
    static constexpr std::size_t MaxStreams = 256;

  private:
    struct TGap {
        std::uint32_t Begin = 0;  // the first number missing
        std::uint32_t Size = 0;
    };
    struct TNumbering {
        std::uint32_t Next = 0;
        std::uint32_t First = 0;  // the lowest number seen
        std::uint32_t Seen = 0;   // datagrams, up to NewFor
        std::vector<TGap> Gaps;   // oldest first
    };
    static std::uint32_t FillGap(TNumbering& n, std::uint32_t number, std::uint32_t count);
    // A number before the first of a new numbering: the units between are a gap.
    static std::int64_t Earlier(TNumbering& n, const TExportSequence& seq);
    static void StartAt(TNumbering& n, const TExportSequence& seq);

    std::unordered_map<std::uint64_t, TNumbering> FNumberings;
};

}  // namespace tallowmere
