// The routes that the BMP sessions reported, per session and peer (the mutable side, used by
// the listener's thread alone), and the route table built from them. Attributes are interned:
// every prefix announced with the same AS path and next hop shares one.
//
// Which route wins when several peers have a prefix (docs/enrichment-routes.md): the route of
// the most preferred table (a router's Loc-RIB, then post-policy, then pre-policy Adj-RIB-In;
// Adj-RIB-Out routes are not kept), then the shortest AS path, then the peer of the lowest
// address (and route distinguisher), then the earliest session, then (of a peer that sends
// several paths a prefix, ADD-PATH) the lowest path identifier.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

#include "enrichment/bmp/BmpMessage.h"
#include "enrichment/bmp/TRouteTable.h"

namespace tallowmere::bmp {

class TRouteStore {
  public:
    struct TChange {
        std::size_t Announced = 0;
        std::size_t Withdrawn = 0;
        std::size_t Refused = 0;  // announced past the limit of prefixes
    };

    explicit TRouteStore(std::size_t maxPrefixes = 10'000'000) : FMaxPrefixes(maxPrefixes) {}

    TChange Apply(std::uint64_t session, const TBmpPeer& peer, const TBgpUpdate& update);
    // Every table of the peer (pre- and post-policy alike); returns the prefixes it had.
    std::size_t RemovePeer(std::uint64_t session, const TBmpPeer& peer);
    std::size_t RemoveSession(std::uint64_t session);

    std::shared_ptr<const TRouteTable> Build(std::uint64_t generation) const;
    std::size_t Peers() const { return FPeers.size(); }
    std::size_t Prefixes() const { return FPrefixes; }
    std::size_t PathSets() const { return FIndex.size(); }

  private:
    struct TPeerKey {
        std::uint64_t Session = 0;
        std::uint8_t Type = 0;
        std::uint64_t Distinguisher = 0;
        TIpAddress Address;
        TRibKind Rib = TRibKind::LocRib;
        auto operator<=>(const TPeerKey&) const = default;
    };
    struct TV6Hash {
        std::size_t operator()(const std::pair<TV6Key, std::uint8_t>& key) const;
    };
    struct TAttributesHash {
        std::size_t operator()(const TRouteAttributes& attributes) const;
    };
    // A path of a prefix, of a family whose routes carry path identifiers.
    struct TPathKey {
        TV6Key Address;  // IPv4: the address in Lo
        std::uint32_t PathId = 0;
        std::uint8_t Length = 0;
        std::uint8_t Family = 0;
        bool operator==(const TPathKey&) const = default;
    };
    struct TPathHash {
        std::size_t operator()(const TPathKey& key) const;
    };
    // A prefix's attributes are an index into FSlots. The routes of families that the peer sends
    // with path identifiers (ADD-PATH) are kept per path, in Paths.
    struct TPeerRib {
        std::unordered_map<std::uint64_t, std::uint32_t> V4;  // address << 8 | length
        std::unordered_map<std::pair<TV6Key, std::uint8_t>, std::uint32_t, TV6Hash> V6;
        std::unordered_map<TPathKey, std::uint32_t, TPathHash> Paths;
        std::size_t Size() const { return V4.size() + V6.size() + Paths.size(); }
    };
    struct TSlot {
        std::shared_ptr<const TRouteAttributes> Attributes;
        std::uint32_t Users = 0;
    };

    static TPeerKey KeyOf(std::uint64_t session, const TBmpPeer& peer);
    std::uint32_t Intern(const TRouteAttributes& attributes);
    void Release(std::uint32_t slot);
    static TPathKey PathKeyOf(const TPrefix& prefix);
    static bool Holds(const TPeerRib& rib, const TPrefix& prefix, bool withId);
    bool Announce(TPeerRib& rib, const TPrefix& prefix, bool withId, std::uint32_t slot);
    bool Withdraw(TPeerRib& rib, const TPrefix& prefix, bool withId);
    std::size_t Remove(std::map<TPeerKey, TPeerRib>::iterator at);

    std::size_t FMaxPrefixes;
    std::size_t FPrefixes = 0;
    std::map<TPeerKey, TPeerRib> FPeers;
    std::vector<TSlot> FSlots;
    std::vector<std::uint32_t> FFreeSlots;
    std::unordered_map<TRouteAttributes, std::uint32_t, TAttributesHash> FIndex;
};

}  // namespace tallowmere::bmp
