#include "reception/TSequenceTracker.h"

#include <algorithm>

namespace tallowmere {

std::int64_t TSequenceTracker::Observe(const TExportSequence& seq) {
    if (FNumberings.size() >= MaxStreams && !FNumberings.contains(seq.Stream)) FNumberings.clear();
    auto [it, fresh] = FNumberings.try_emplace(seq.Stream);
    TNumbering& n = it->second;
    // Numbers wrap at 2^32; the distance is read as signed.
    const auto ahead = static_cast<std::int32_t>(seq.Number - n.Next);
    if (fresh || ahead == 0) {
        n.Next = seq.Number + seq.Count;
        return 0;
    }
    if (ahead > 0) {
        n.Next = seq.Number + seq.Count;
        if (static_cast<std::uint32_t>(ahead) > MaxGap) {
            n.Gaps.clear();
            return 0;
        }
        if (n.Gaps.size() == MaxGaps) n.Gaps.erase(n.Gaps.begin());
        n.Gaps.push_back(
            {seq.Number - static_cast<std::uint32_t>(ahead), static_cast<std::uint32_t>(ahead)});
        return ahead;
    }
    if (const std::uint32_t filled = FillGap(n, seq.Number, seq.Count); filled > 0)
        return -static_cast<std::int64_t>(filled);
    if (static_cast<std::uint32_t>(-static_cast<std::int64_t>(ahead)) > ReorderWindow) {
        n.Next = seq.Number + seq.Count;  // the exporter started again
        n.Gaps.clear();
    }
    return 0;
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
