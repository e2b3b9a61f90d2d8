#include "enrichment/TPrefixTable.h"

#include <algorithm>

namespace tallowmere {

namespace {

TKey128 V6Key(const std::uint8_t* bytes) {
    TKey128 key = 0;
    for (int i = 0; i < 16; ++i) key = key << 8 | bytes[i];
    return key;
}

TKey128 V6Last(TKey128 prefix, int length) {
    if (length == 0) return ~static_cast<TKey128>(0);
    if (length >= 128) return prefix;
    return prefix | (~static_cast<TKey128>(0) >> length);
}

}  // namespace

bool TPrefixTable::TBuilder::Add(const TAddress& prefix, int length, std::uint32_t value) {
    if (value > MaxValue || length < 0 || length > (prefix.IsV6 ? 128 : 32)) return false;
    if (prefix.IsV6) {
        FV6.push_back({V6Key(prefix.V6.data()), length, value});
    } else {
        FV4.push_back({prefix.V4, length, value});
    }
    return true;
}

TPrefixTable TPrefixTable::TBuilder::Build() const {
    TPrefixTable table;
    // Shorter prefixes first, so that each longer one is expanded over them; stable, so that
    // the later of two equal prefixes wins.
    std::vector<TV4> v4 = FV4;
    std::stable_sort(v4.begin(), v4.end(),
                     [](const TV4& a, const TV4& b) { return a.Length < b.Length; });
    for (const TV4& p : v4) table.InsertV4(p.Prefix, p.Length, LeafOf(p.Value, p.Length));
    table.BuildV6(FV6);
    table.FPrefixes = FV4.size() + FV6.size();
    return table;
}

TPrefixTable::TPrefixTable() : FSlots(65536, 0), FIndex(65537, 0) {}

std::size_t TPrefixTable::ChunkUnder(std::size_t slot) {
    const TEntry e = FSlots[slot];
    if ((e & Chunk) != 0) return (e & ~Chunk) * std::size_t{256};
    const std::size_t start = FSlots.size();
    FSlots.resize(start + 256, e);  // the chunk inherits what covered the slot
    FSlots[slot] = Chunk | static_cast<TEntry>(start / 256);
    return start;
}

// A leaf of a prefix of length over the slot: it replaces what is there unless that is longer.
void TPrefixTable::Cover(std::size_t slot, TEntry leaf, int length) {
    const TEntry e = FSlots[slot];
    if ((e & Chunk) != 0) {
        const std::size_t start = (e & ~Chunk) * std::size_t{256};
        for (std::size_t i = 0; i < 256; ++i) Cover(start + i, leaf, length);
    } else if (e == 0 || LengthOf(e) <= length) {
        FSlots[slot] = leaf;
    }
}

void TPrefixTable::InsertV4(std::uint32_t prefix, int length, TEntry leaf) {
    if (length <= 16) {
        const std::size_t first = prefix >> 16;
        const std::size_t count = std::size_t{1} << (16 - length);
        for (std::size_t i = 0; i < count; ++i) Cover(first + i, leaf, length);
        return;
    }
    std::size_t chunk = ChunkUnder(prefix >> 16);
    if (length <= 24) {
        const std::size_t first = (prefix >> 8) & 0xFF;
        const std::size_t count = std::size_t{1} << (24 - length);
        for (std::size_t i = 0; i < count; ++i) Cover(chunk + first + i, leaf, length);
        return;
    }
    chunk = ChunkUnder(chunk + ((prefix >> 8) & 0xFF));
    const std::size_t first = prefix & 0xFF;
    const std::size_t count = std::size_t{1} << (32 - length);
    for (std::size_t i = 0; i < count; ++i) Cover(chunk + first + i, leaf, length);
}

void TPrefixTable::BuildV6(std::vector<TBuilder::TV6> prefixes) {
    // Prefixes nest or are apart: in order of start (the wider first), a stack of those that
    // cover the current point gives the ranges where the innermost one applies.
    std::stable_sort(prefixes.begin(), prefixes.end(),
                     [](const TBuilder::TV6& a, const TBuilder::TV6& b) {
                         return a.Prefix != b.Prefix ? a.Prefix < b.Prefix : a.Length < b.Length;
                     });
    struct TOpen {
        TKey128 Last;
        TEntry Leaf;
    };
    std::vector<TOpen> open;
    auto emit = [this](TKey128 start, TEntry leaf) {
        if (!FStarts.empty() && FStarts.back() == start) {
            FRanges.back() = leaf;
        } else {
            FStarts.push_back(start);
            FRanges.push_back(leaf);
        }
    };
    auto closeBefore = [&](TKey128 point, bool all) {
        while (!open.empty() && (all || open.back().Last < point)) {
            const TKey128 last = open.back().Last;
            open.pop_back();
            if (last != ~static_cast<TKey128>(0))
                emit(last + 1, open.empty() ? 0 : open.back().Leaf);
        }
    };
    for (const TBuilder::TV6& p : prefixes) {
        closeBefore(p.Prefix, false);
        const TEntry leaf = LeafOf(p.Value, p.Length);
        emit(p.Prefix, leaf);
        open.push_back({V6Last(p.Prefix, p.Length), leaf});
    }
    closeBefore(0, true);
    std::size_t at = 0;
    for (std::size_t bucket = 0; bucket <= 65536; ++bucket) {
        const TKey128 start = static_cast<TKey128>(bucket) << 112;
        while (at < FStarts.size() && (bucket == 65536 || FStarts[at] < start)) ++at;
        FIndex[bucket] = static_cast<std::uint32_t>(at);
    }
}

TPrefixTable::TEntry TPrefixTable::LookupV6(const std::uint8_t (&address)[16]) const {
    if (FStarts.empty()) return 0;
    const TKey128 key = V6Key(address);
    const std::size_t bucket = static_cast<std::size_t>(key >> 112);
    // The range that holds key is the last to start at or before it: within the bucket, or the
    // last one before it.
    const std::size_t lo = FIndex[bucket] > 0 ? FIndex[bucket] - 1 : 0;
    const std::size_t hi = FIndex[bucket + 1];
    const auto begin = FStarts.begin() + static_cast<std::ptrdiff_t>(lo);
    const auto end = FStarts.begin() + static_cast<std::ptrdiff_t>(hi);
    const auto after = std::upper_bound(begin, end, key);
    if (after == FStarts.begin()) return 0;
    const std::size_t found = static_cast<std::size_t>(after - FStarts.begin()) - 1;
    return FStarts[found] <= key ? FRanges[found] : 0;
}

std::size_t TPrefixTable::MemoryBytes() const {
    return FSlots.capacity() * sizeof(TEntry) + FStarts.capacity() * sizeof(TKey128) +
           FRanges.capacity() * sizeof(TEntry) + FIndex.capacity() * sizeof(std::uint32_t);
}

}  // namespace tallowmere
