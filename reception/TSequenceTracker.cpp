#include "reception/TSequenceTracker.h"

#include <algorithm>

namespace tallowmere {

std::int64_t TSequenceTracker::Observe(const TExportSequence& seq) {
    if (FNumberings.size() >= MaxStreams && !FNumberings.contains(seq.Stream)) FNumberings.clear();
    auto [it, fresh] = FNumberings.try_emplace(seq.Stream);
    TNumbering& n = it->second;
    // Numbers wrap at 2^32; the distance is read as signed.
    const auto ahead = static_cast<std::int32_t>(seq.Number - n.Next);
    if (fresh) {
        StartAt(n, seq);
        return 0;
    }
    if (n.Seen < NewFor) ++n.Seen;
    if (ahead == 0) {
        n.Next = seq.Number + seq.Count;
        return 0;
    }
    if (ahead > 0) {
        n.Next = seq.Number + seq.Count;
        if (static_cast<std::uint32_t>(ahead) > MaxGap) {
            StartAt(n, seq);
            return 0;
        }
        if (n.Gaps.size() == MaxGaps) n.Gaps.erase(n.Gaps.begin());
        n.Gaps.push_back(
            {seq.Number - static_cast<std::uint32_t>(ahead), static_cast<std::uint32_t>(ahead)});
        return ahead;
    }
    if (const std::uint32_t filled = FillGap(n, seq.Number, seq.Count); filled > 0)
        return -static_cast<std::int64_t>(filled);
    const auto before = static_cast<std::int32_t>(n.First - seq.Number);
    // The receiving threads reorder by a few batches at most: NewFor datagrams' worth. An
    // exporter that starts its numbering again this early and this close below is taken for
    // late datagrams.
    const std::uint64_t reach = std::uint64_t{NewFor} * std::max<std::uint32_t>(seq.Count, 1);
    if (n.Seen < NewFor && before > 0 && static_cast<std::uint64_t>(before) <= reach)
        return Earlier(n, seq);
    if (static_cast<std::uint32_t>(-static_cast<std::int64_t>(ahead)) > ReorderWindow)
        StartAt(n, seq);  // the exporter started again
    return 0;
}

void TSequenceTracker::StartAt(TNumbering& n, const TExportSequence& seq) {
    n.Next = seq.Number + seq.Count;
    n.First = seq.Number;
    n.Seen = 1;
    n.Gaps.clear();
}

std::int64_t TSequenceTracker::Earlier(TNumbering& n, const TExportSequence& seq) {
    const std::uint32_t end = seq.Number + seq.Count;
    const auto gap = static_cast<std::int32_t>(n.First - end);
    n.First = seq.Number;
    if (gap <= 0) return 0;
    if (n.Gaps.size() == MaxGaps) n.Gaps.erase(n.Gaps.begin());
    n.Gaps.push_back({end, static_cast<std::uint32_t>(gap)});
    return gap;
}

std::uint32_t TSequenceTracker::FillGap(TNumbering& n, std::uint32_t number, std::uint32_t count) {
    for (auto gap = n.Gaps.begin(); gap != n.Gaps.end(); ++gap) {
        const std::uint32_t offset = number - gap->Begin;
        if (offset >= gap->Size) continue;
        const std::uint32_t filled = std::min(count, gap->Size - offset);
        const TGap after{number + filled, gap->Size - offset - filled};
        gap->Size = offset;
        if (after.Size > 0) gap = n.Gaps.insert(gap + 1, after) - 1;
        if (gap->Size == 0) n.Gaps.erase(gap);
        if (n.Gaps.size() > MaxGaps) n.Gaps.erase(n.Gaps.begin());
        return filled;
    }
    return 0;
}

}  // namespace tallowmere
