// Longest-prefix match of IPv4 and IPv6 addresses to values, built once and then only read, so
// that any number of threads look up in it without a lock. A match is one 32-bit entry: the
// value's number (0 .. MaxValue) and the matched prefix's length.
//
// IPv4: a multibit trie of strides 16, 8 and 8 (DIR-16-8-8); every prefix is expanded into the
// slots it covers, so a lookup reads one to three slots. IPv6: the prefixes flattened into
// disjoint ranges, sorted, with an index of the first 16 bits; a lookup is a binary search within
// its index bucket.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "enrichment/TAddress.h"

namespace tallowmere {

// Addresses of 128 bits as one number: a GCC and Clang extension.
__extension__ typedef unsigned __int128 TKey128;

class TPrefixTable {
  public:
    static constexpr std::uint32_t MaxValue = (1u << 23) - 2;
    using TEntry = std::uint32_t;  // 0: no match
    static bool Found(TEntry e) { return e != 0; }
    static std::uint32_t ValueOf(TEntry e) { return (e >> 8) - 1; }
    static int LengthOf(TEntry e) { return static_cast<int>(e & 0xFF); }

    class TBuilder {
      public:
        // A later prefix of the same address and length replaces an earlier one; false for a
        // value above MaxValue or a length out of range.
        bool Add(const TAddress& prefix, int length, std::uint32_t value);
        std::size_t Size() const { return FV4.size() + FV6.size(); }
        TPrefixTable Build() const;

      private:
        struct TV4 {
            std::uint32_t Prefix;
            int Length;
            std::uint32_t Value;
        };
        struct TV6 {
            TKey128 Prefix;
            int Length;
            std::uint32_t Value;
        };
        std::vector<TV4> FV4;
        std::vector<TV6> FV6;
        friend class TPrefixTable;
    };

    TPrefixTable();

    TEntry LookupV4(std::uint32_t address) const {
        TEntry e = FSlots[address >> 16];
        if ((e & Chunk) == 0) return e;
        e = FSlots[(e & ~Chunk) * 256 + ((address >> 8) & 0xFF)];
        if ((e & Chunk) == 0) return e;
        return FSlots[(e & ~Chunk) * 256 + (address & 0xFF)];
    }
    // Brings the entry that LookupV4 of address reads last towards the cache: a record's
    // addresses are known before its values are written, its lookups run after.
    void PrefetchV4(std::uint32_t address) const {
        const TEntry e = FSlots[address >> 16];
        if ((e & Chunk) != 0)
            __builtin_prefetch(&FSlots[(e & ~Chunk) * 256 + ((address >> 8) & 0xFF)]);
    }
    TEntry LookupV6(const std::uint8_t (&address)[16]) const;
    TEntry Lookup(const TAddress& address) const {
        return address.IsV6 ? LookupV6(reinterpret_cast<const std::uint8_t(&)[16]>(address.V6))
                            : LookupV4(address.V4);
    }

    std::size_t Prefixes() const { return FPrefixes; }
    std::size_t MemoryBytes() const;

  private:
    static constexpr TEntry Chunk = 0x80000000u;
    static TEntry LeafOf(std::uint32_t value, int length) {
        return (value + 1) << 8 | static_cast<std::uint32_t>(length);
    }
    void InsertV4(std::uint32_t prefix, int length, TEntry leaf);
    void Cover(std::size_t slot, TEntry leaf, int length);
    std::size_t ChunkUnder(std::size_t slot);
    void BuildV6(std::vector<TBuilder::TV6> prefixes);

    std::vector<TEntry> FSlots;         // the first level's 65,536 slots, then chunks of 256
    std::vector<TKey128> FStarts;       // IPv6: where each range starts, ascending
    std::vector<TEntry> FRanges;        // the match of each range
    std::vector<std::uint32_t> FIndex;  // 65,537 bounds: ranges starting in each /16
    std::size_t FPrefixes = 0;
};

}  // namespace tallowmere
