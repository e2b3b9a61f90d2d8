#include "reception/TTalkerSketch.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace tallowmere {

std::size_t TTalkerKeyHash::operator()(const TTalkerKey& key) const noexcept {
    std::uint64_t words[4];
    std::memcpy(words, key.Src.data(), 16);
    std::memcpy(words + 2, key.Dst.data(), 16);
    std::uint64_t h = key.V6 ? 0x9E3779B97F4A7C15ULL : 0;
    for (std::uint64_t w : words) {
        h ^= w + 0x9E3779B97F4A7C15ULL + (h << 6) + (h >> 2);
        h *= 0xFF51AFD7ED558CCDULL;
    }
    return static_cast<std::size_t>(h ^ (h >> 33));
}

void TTalkerSketch::Add(const TTalkerKey& key, std::uint64_t bytes, std::uint64_t flows,
                        std::uint64_t error) {
    if (FCapacity == 0) return;
    const auto found = FIndex.find(key);
    if (found != FIndex.end()) {
        TEntry& entry = FHeap[found->second];
        entry.Bytes += bytes;
        entry.Flows += flows;
        entry.Error += error;
        SiftDown(found->second);
        return;
    }
    if (FHeap.size() < FCapacity) {
        FHeap.push_back(TEntry{key, bytes, flows, error});
        std::size_t i = FHeap.size() - 1;
        FIndex.emplace(key, i);
        // Sift up: the new pair may be lighter than its parents.
        while (i > 0 && FHeap[(i - 1) / 2].Bytes > FHeap[i].Bytes) {
            Swap(i, (i - 1) / 2);
            i = (i - 1) / 2;
        }
        return;
    }
    // Full: the lightest pair gives its place, and its bytes, to the new one.
    TEntry& lightest = FHeap.front();
    FIndex.erase(lightest.Key);
    const std::uint64_t inherited = lightest.Bytes;
    lightest = TEntry{key, inherited + bytes, flows, inherited + error};
    FIndex.emplace(key, 0);
    ++FReplaced;
    SiftDown(0);
}

void TTalkerSketch::Merge(const TTalkerSketch& other) {
    for (const TEntry& entry : other.FHeap) Add(entry.Key, entry.Bytes, entry.Flows, entry.Error);
    FReplaced += other.FReplaced;
}

void TTalkerSketch::Clear() {
    FHeap.clear();
    FIndex.clear();
    FReplaced = 0;
}

std::vector<TTalkerSketch::TEntry> TTalkerSketch::Top(std::size_t n) const {
    std::vector<TEntry> top = FHeap;
    const std::size_t keep = std::min(n, top.size());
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

void TTalkerSketch::SiftDown(std::size_t i) {
    for (;;) {
        const std::size_t left = 2 * i + 1;
        const std::size_t right = left + 1;
        std::size_t least = i;
        if (left < FHeap.size() && FHeap[left].Bytes < FHeap[least].Bytes) least = left;
        if (right < FHeap.size() && FHeap[right].Bytes < FHeap[least].Bytes) least = right;
        if (least == i) return;
        Swap(i, least);
        i = least;
    }
}

void TTalkerSketch::Swap(std::size_t a, std::size_t b) {
    std::swap(FHeap[a], FHeap[b]);
    FIndex[FHeap[a].Key] = a;
    FIndex[FHeap[b].Key] = b;
}

}  // namespace tallowmere
