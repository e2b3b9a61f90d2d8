// The sums of a query's groups by key: an open-addressing table whose keys lie one after another
// in one text, so that a row costs one probe and no allocation, and the tables of the scanning
// threads merge quickly.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "query/TFileQuery.h"

namespace tallowmere {

// The number of slots is a power of two, which the masks rely on, and at least half of them are
// free, so a probe ends. A reference from operator[] holds until the next call that may add a key,
// as growth moves the slots.
class TGroupTable {
  public:
    TGroupTable() : FSlots(1024) {}

    TSums& operator[](std::string_view key) { return At(key, Hash(key)); }
    void Merge(const TGroupTable& other) {
        for (const TSlot& s : other.FSlots)
            if (s.Used) At(other.Key(s), s.Hash).Add(s.Sums);
    }
    std::size_t size() const { return FCount; }

    template <typename F>
    void ForEach(F&& f) const {
        for (const TSlot& s : FSlots)
            if (s.Used) f(Key(s), s.Sums);
    }

    static std::uint64_t Hash(std::string_view key) {
        // The length goes into the seed because the tail below is padded with zeros; without it,
        // keys differing by trailing zero bytes would hash alike.
        std::uint64_t h = 0x9E3779B97F4A7C15ULL ^ key.size();
        std::size_t i = 0;
        for (; i + 8 <= key.size(); i += 8) {
            std::uint64_t w;
            std::memcpy(&w, key.data() + i, 8);
            h = (h ^ w) * 0xFF51AFD7ED558CCDULL;
            h ^= h >> 32;
        }
        std::uint64_t w = 0;
        std::memcpy(&w, key.data() + i, key.size() - i);
        h = (h ^ w) * 0xC4CEB9FE1A85EC53ULL;
        return h ^ (h >> 29);
    }

  private:
    struct TSlot {
        std::uint64_t Hash = 0;
        std::uint32_t KeyAt = 0;
        std::uint32_t KeySize = 0;
        bool Used = false;
        TSums Sums;
    };

    std::string_view Key(const TSlot& s) const { return {FKeys.data() + s.KeyAt, s.KeySize}; }

    TSums& At(std::string_view key, std::uint64_t hash) {
        // With 1024 slots, 512 keys fit; the next call doubles the table first.
        if ((FCount + 1) * 2 > FSlots.size()) Grow();
        const std::size_t mask = FSlots.size() - 1;
        for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
            TSlot& s = FSlots[i];
            if (!s.Used) {
                s.Used = true;
                s.Hash = hash;
                s.KeyAt = static_cast<std::uint32_t>(FKeys.size());
                s.KeySize = static_cast<std::uint32_t>(key.size());
                FKeys.append(key);
                ++FCount;
                return s.Sums;
            }
            // Comparing hashes first spares most comparisons of key bytes.
            if (s.Hash == hash && Key(s) == key) return s.Sums;
        }
    }

    void Grow() {
        std::vector<TSlot> old(FSlots.size() * 2);
        old.swap(FSlots);
        const std::size_t mask = FSlots.size() - 1;
        // Keys are distinct already, so a free slot is enough, and their text stays where it is.
        for (const TSlot& s : old) {
            if (!s.Used) continue;
            std::size_t i = s.Hash & mask;
            while (FSlots[i].Used) i = (i + 1) & mask;
            FSlots[i] = s;
        }
    }

    std::vector<TSlot> FSlots;
    std::string FKeys;
    std::size_t FCount = 0;
};

}  // namespace tallowmere
