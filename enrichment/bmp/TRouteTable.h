// The route table that lookups read: an immutable snapshot of the winning route of every
// prefix, IPv4 and IPv6, found by longest prefix match. The BMP listener builds a new one when
// routes change and swaps it in whole; a reader keeps the shared pointer it loaded for as long
// as it reads, and Find takes no lock.
//
// The prefixes are flattened into ranges that do not overlap (each address range says which
// route covers it, the longest prefix having won), sorted by their first address, with an index
// of the first range of each value of the top 16 bits: a lookup is one index read and a binary
// search among the few ranges of its /16.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "enrichment/bmp/TRoute.h"

namespace tallowmere::bmp {

struct TV6Key {
    std::uint64_t Hi = 0;
    std::uint64_t Lo = 0;
    auto operator<=>(const TV6Key&) const = default;
    static TV6Key Of(const TIpAddress& address);
};

template <typename K>
class TRangeIndex {
  public:
    // routes sorted by (prefix, length), no prefix twice.
    void Build(std::span<const TRoute> routes);
    // The index of the route that covers key plus one, 0 when none does.
    std::uint32_t Find(K key) const;
    std::size_t Ranges() const { return FStarts.size(); }
    std::size_t Bytes() const;

  private:
    std::vector<K> FStarts;
    std::vector<std::uint32_t> FValues;
    std::vector<std::uint32_t> FBuckets;  // 65,537: the first range of each top 16 bits
};

class TRouteTable {
  public:
    // routes of each family sorted by (prefix, length), no prefix twice; keep holds the
    // attributes that the routes point to.
    TRouteTable(std::vector<TRoute> v4, std::vector<TRoute> v6,
                std::vector<std::shared_ptr<const TRouteAttributes>> keep,
                std::uint64_t generation);
    TRouteTable() : TRouteTable({}, {}, {}, 0) {}

    const TRoute* Find(const TIpAddress& address) const;
    const TRoute* FindV4(std::uint32_t hostOrder) const {
        return Route(FV4Routes, FV4Index.Find(hostOrder));
    }
    const TRoute* FindV6(const TV6Key& key) const { return Route(FV6Routes, FV6Index.Find(key)); }

    std::span<const TRoute> V4Routes() const { return FV4Routes; }
    std::span<const TRoute> V6Routes() const { return FV6Routes; }
    std::size_t Prefixes() const { return FV4Routes.size() + FV6Routes.size(); }
    std::size_t PathSets() const { return FKeep.size(); }
    // Counts from 1 with every table the listener publishes; 0 is the empty table of the start.
    std::uint64_t Generation() const { return FGeneration; }
    // The memory of the table itself, without the attributes it shares with the listener.
    std::size_t Bytes() const;

  private:
    static const TRoute* Route(const std::vector<TRoute>& routes, std::uint32_t value) {
        return value == 0 ? nullptr : &routes[value - 1];
    }

    std::vector<TRoute> FV4Routes;
    std::vector<TRoute> FV6Routes;
    TRangeIndex<std::uint32_t> FV4Index;
    TRangeIndex<TV6Key> FV6Index;
    std::vector<std::shared_ptr<const TRouteAttributes>> FKeep;
    std::uint64_t FGeneration;
};

}  // namespace tallowmere::bmp
