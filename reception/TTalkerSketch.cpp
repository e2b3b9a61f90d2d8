/*
 * Counts bytes per address pair in small sets, each pair confined to the one set its hash selects.
 * Add updates the pair, takes a free slot or replaces the set's lightest; Merge feeds another
 * sketch's pairs through Add, and Top gathers and sorts what is held. A tag of 0 marks a slot as
 * free throughout, whatever its key still says.
 */
#include "reception/TTalkerSketch.h"

#include <algorithm>
#include <cstring>

namespace tallowmere {

namespace {

std::uint64_t Hash(const TTalkerKey& key) {
    std::uint64_t h;
    if (!key.V6) {
        // The common case: two IPv4 addresses in one word.
        std::uint32_t src;
        std::uint32_t dst;
        std::memcpy(&src, key.Src.data(), 4);
        std::memcpy(&dst, key.Dst.data(), 4);
        h = (static_cast<std::uint64_t>(src) << 32 | dst) * 0x9E3779B97F4A7C15ULL;
        // Multiplying carries differences only upwards, so the high half, where src lies, is
        // folded down; without this the set index, taken from the low bits, would depend on dst
        // alone.
        h ^= h >> 32;
        h *= 0xFF51AFD7ED558CCDULL;
        return h ^ (h >> 29);
    }
    std::uint64_t words[4];
    std::memcpy(words, key.Src.data(), 16);
    std::memcpy(words + 2, key.Dst.data(), 16);
    h = 0x2545F4914F6CDD1DULL;
    for (const std::uint64_t w : words) {
        h ^= w;
        h *= 0xFF51AFD7ED558CCDULL;
        h ^= h >> 32;
    }
    return h;
}

}  // namespace

void TTalkerSketch::Add(const TTalkerKey& key, std::uint64_t bytes, std::uint64_t flows,
                        std::uint64_t error) {
    const std::size_t sets = FCapacity / Ways;  // a power of two
    if (FSets.empty()) {
        FSets.resize(sets);
        FSlots.resize(sets * Ways);
    }
    const std::uint64_t hash = Hash(key);
    const std::size_t index = hash & (sets - 1);
    // The lowest bit is forced to 1 so that no pair gets the tag 0 of a free slot. With 1024 pairs
    // there are 128 sets: the index uses the low 7 bits of the hash, the tag its upper half.
    const std::uint32_t tag = static_cast<std::uint32_t>(hash >> 32) | 1;
    TSet& set = FSets[index];
    TSlot* slots = &FSlots[index * Ways];
    // One pass without early exits, which the compiler keeps free of branches: the slot of the
    // pair's tag, a free slot and the lightest.
    std::size_t found = Ways;
    // Ways stands for "none" in both found and free.
    std::size_t free = Ways;
    std::size_t lightest = 0;
    for (std::size_t w = Ways; w-- > 0;) {
        found = set.Tags[w] == tag ? w : found;
        free = set.Tags[w] == 0 ? w : free;
        lightest = set.Bytes[w] < set.Bytes[lightest] ? w : lightest;
    }
    if (found != Ways && !(slots[found].Key == key)) {
        // Two pairs of one tag in a set (rare): look for this one by its key.
        found = Ways;
        for (std::size_t w = 0; w < Ways; ++w)
            if (set.Tags[w] == tag && slots[w].Key == key) found = w;
    }
    if (found != Ways) {
        set.Bytes[found] += bytes;
        slots[found].Flows += flows;
        slots[found].Error += error;
        return;
    }
    if (free != Ways) {
        set.Tags[free] = tag;
        set.Bytes[free] = bytes;
        slots[free] = TSlot{key, flows, error};
        return;
    }
    // If the lightest holds 500 bytes and the new pair brings 40 with no error, the entry shows
    // 540 with an error of 500: the pair's true count lies between 40 and 540.
    const std::uint64_t inherited = set.Bytes[lightest];
    set.Tags[lightest] = tag;
    set.Bytes[lightest] = inherited + bytes;
    slots[lightest] = TSlot{key, flows, inherited + error};
    ++FReplaced;
}

void TTalkerSketch::Merge(const TTalkerSketch& other) {
    for (std::size_t s = 0; s < other.FSets.size(); ++s)
        for (std::size_t w = 0; w < Ways; ++w)
            if (other.FSets[s].Tags[w] != 0) {
                const TSlot& slot = other.FSlots[s * Ways + w];
                Add(slot.Key, other.FSets[s].Bytes[w], slot.Flows, slot.Error);
            }
    // Replacements made in the other sketch count here too, so Exact is true only if neither it
    // nor the merging displaced a pair.
    FReplaced += other.FReplaced;
}

void TTalkerSketch::Clear() {
    // The slots keep their old keys and the memory stays allocated; Add overwrites a slot whole
    // when it takes a free one.
    std::fill(FSets.begin(), FSets.end(), TSet{});
    FReplaced = 0;
}

std::vector<TTalkerSketch::TEntry> TTalkerSketch::Top(std::size_t n) const {
    std::vector<TEntry> top;
    for (std::size_t s = 0; s < FSets.size(); ++s)
        for (std::size_t w = 0; w < Ways; ++w)
            if (FSets[s].Tags[w] != 0) {
                const TSlot& slot = FSlots[s * Ways + w];
                top.push_back(TEntry{slot.Key, FSets[s].Bytes[w], slot.Flows, slot.Error});
            }
    const std::size_t keep = std::min(n, top.size());
    // Ties go to IPv4 first, then to the lower addresses, so that equal pairs keep a fixed order
    // between calls.
    const auto heavier = [](const TEntry& a, const TEntry& b) {
        if (a.Bytes != b.Bytes) return a.Bytes > b.Bytes;
        if (a.Key.V6 != b.Key.V6) return !a.Key.V6;
        if (a.Key.Src != b.Key.Src) return a.Key.Src < b.Key.Src;
        return a.Key.Dst < b.Key.Dst;
    };
    std::partial_sort(top.begin(), top.begin() + static_cast<std::ptrdiff_t>(keep), top.end(),
                      heavier);
    top.resize(keep);
    return top;
}

}  // namespace tallowmere
