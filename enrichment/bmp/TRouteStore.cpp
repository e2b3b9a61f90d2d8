// See TRouteStore.h.
#include "enrichment/bmp/TRouteStore.h"

#include <algorithm>
#include <functional>
#include <tuple>

namespace tallowmere::bmp {
namespace {

std::uint64_t V4Key(const TPrefix& prefix) {
    return (std::uint64_t{prefix.Address.V4Value()} << 8) | prefix.Length;
}

std::size_t Mix(std::size_t seed, std::uint64_t value) {
    return seed ^
           (std::hash<std::uint64_t>{}(value) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

// One peer's route of a prefix, ranked; the first of a prefix after sorting wins.
template <typename K>
struct TCandidate {
    K Start;
    std::uint8_t Length;
    std::uint8_t Rib;
    std::uint16_t PathLength;
    std::uint32_t Peer;  // the peer's place in the order of peers
    std::uint32_t PathId;
    std::uint32_t Slot;
    auto Rank() const { return std::tie(Start, Length, Rib, PathLength, Peer, PathId); }
};

template <typename K>
std::vector<TRoute> Winners(std::vector<TCandidate<K>>& candidates, std::uint8_t family,
                            const std::function<const TRouteAttributes*(std::uint32_t)>& at) {
    std::sort(candidates.begin(), candidates.end(),
              [](const auto& a, const auto& b) { return a.Rank() < b.Rank(); });
    std::vector<TRoute> routes;
    routes.reserve(candidates.size());
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        const auto& c = candidates[i];
        if (i > 0 && candidates[i - 1].Start == c.Start && candidates[i - 1].Length == c.Length)
            continue;
        TRoute route;
        route.Prefix.Family = family;
        if constexpr (std::is_same_v<K, std::uint32_t>) {
            route.Prefix = TIpAddress::V4(c.Start);
        } else {
            for (int b = 0; b < 8; ++b) {
                route.Prefix.Bytes[b] = static_cast<std::uint8_t>(c.Start.Hi >> (56 - 8 * b));
                route.Prefix.Bytes[8 + b] = static_cast<std::uint8_t>(c.Start.Lo >> (56 - 8 * b));
            }
        }
        route.PrefixLength = c.Length;
        route.Attributes = at(c.Slot);
        routes.push_back(route);
    }
    routes.shrink_to_fit();
    candidates.clear();
    candidates.shrink_to_fit();
    return routes;
}

}  // namespace

std::size_t TRouteStore::TV6Hash::operator()(const std::pair<TV6Key, std::uint8_t>& key) const {
    return Mix(Mix(key.first.Hi, key.first.Lo), key.second);
}

std::size_t TRouteStore::TAttributesHash::operator()(const TRouteAttributes& attributes) const {
    std::size_t seed = Mix(attributes.OriginAs, attributes.NextHop.Family);
    for (std::uint8_t byte : attributes.NextHop.Bytes) seed = Mix(seed, byte);
    for (std::uint32_t as : attributes.AsPath) seed = Mix(seed, as);
    return seed;
}

std::size_t TRouteStore::TPathHash::operator()(const TPathKey& key) const {
    return Mix(Mix(Mix(key.Address.Hi, key.Address.Lo), key.PathId),
               (std::uint64_t{key.Family} << 8) | key.Length);
}

TRouteStore::TPathKey TRouteStore::PathKeyOf(const TPrefix& prefix) {
    TPathKey key;
    if (prefix.Address.Family == 4)
        key.Address.Lo = prefix.Address.V4Value();
    else
        key.Address = TV6Key::Of(prefix.Address);
    key.PathId = prefix.PathId;
    key.Length = prefix.Length;
    key.Family = prefix.Address.Family;
    return key;
}

bool TRouteStore::Holds(const TPeerRib& rib, const TPrefix& prefix, bool withId) {
    if (withId) return rib.Paths.count(PathKeyOf(prefix)) != 0;
    if (prefix.Address.Family == 4) return rib.V4.count(V4Key(prefix)) != 0;
    return rib.V6.count({TV6Key::Of(prefix.Address), prefix.Length}) != 0;
}

TRouteStore::TPeerKey TRouteStore::KeyOf(std::uint64_t session, const TBmpPeer& peer) {
    return {session, peer.Type, peer.Distinguisher, peer.Address, peer.Rib()};
}

std::uint32_t TRouteStore::Intern(const TRouteAttributes& attributes) {
    if (auto at = FIndex.find(attributes); at != FIndex.end()) return at->second;
    std::uint32_t slot;
    if (FFreeSlots.empty()) {
        slot = static_cast<std::uint32_t>(FSlots.size());
        FSlots.emplace_back();
    } else {
        slot = FFreeSlots.back();
        FFreeSlots.pop_back();
    }
    FSlots[slot].Attributes = std::make_shared<const TRouteAttributes>(attributes);
    FIndex.emplace(attributes, slot);
    return slot;
}

void TRouteStore::Release(std::uint32_t slot) {
    if (--FSlots[slot].Users > 0) return;
    FIndex.erase(*FSlots[slot].Attributes);
    // A published table may still hold the attributes; the shared pointer keeps them for it.
    FSlots[slot].Attributes.reset();
    FFreeSlots.push_back(slot);
}

bool TRouteStore::Announce(TPeerRib& rib, const TPrefix& prefix, bool withId, std::uint32_t slot) {
    std::uint32_t* held;
    bool added;
    if (withId) {
        auto [at, fresh] = rib.Paths.try_emplace(PathKeyOf(prefix), slot);
        held = &at->second;
        added = fresh;
    } else if (prefix.Address.Family == 4) {
        auto [at, fresh] = rib.V4.try_emplace(V4Key(prefix), slot);
        held = &at->second;
        added = fresh;
    } else {
        auto [at, fresh] = rib.V6.try_emplace({TV6Key::Of(prefix.Address), prefix.Length}, slot);
        held = &at->second;
        added = fresh;
    }
    ++FSlots[slot].Users;
    if (added) {
        ++FPrefixes;
    } else {
        const std::uint32_t old = *held;
        *held = slot;
        Release(old);
    }
    return added;
}

bool TRouteStore::Withdraw(TPeerRib& rib, const TPrefix& prefix, bool withId) {
    std::uint32_t slot;
    if (withId) {
        auto at = rib.Paths.find(PathKeyOf(prefix));
        if (at == rib.Paths.end()) return false;
        slot = at->second;
        rib.Paths.erase(at);
    } else if (prefix.Address.Family == 4) {
        auto at = rib.V4.find(V4Key(prefix));
        if (at == rib.V4.end()) return false;
        slot = at->second;
        rib.V4.erase(at);
    } else {
        auto at = rib.V6.find({TV6Key::Of(prefix.Address), prefix.Length});
        if (at == rib.V6.end()) return false;
        slot = at->second;
        rib.V6.erase(at);
    }
    --FPrefixes;
    Release(slot);
    return true;
}

TRouteStore::TChange TRouteStore::Apply(std::uint64_t session, const TBmpPeer& peer,
                                        const TBgpUpdate& update) {
    TChange change;
    if (peer.Rib() == TRibKind::RibOut) return change;
    auto at = FPeers.find(KeyOf(session, peer));
    if (at == FPeers.end()) {
        if (update.Announced.empty()) return change;
        at = FPeers.emplace(KeyOf(session, peer), TPeerRib{}).first;
    }
    const auto withId = [&update](const TPrefix& prefix) {
        return (update.PathIds & PathIdsFor(prefix.Address.Family)) != 0;
    };
    for (const TPrefix& prefix : update.Withdrawn)
        change.Withdrawn += Withdraw(at->second, prefix, withId(prefix));
    TRouteAttributes attributes = update.Attributes;
    for (const TPrefix& prefix : update.Announced) {
        attributes.NextHop = update.NextHopOf(prefix);
        const std::uint32_t slot = Intern(attributes);
        if (FPrefixes >= FMaxPrefixes) {
            // Only a prefix already held may change; a new one would pass the limit.
            if (!Holds(at->second, prefix, withId(prefix))) {
                ++change.Refused;
                if (FSlots[slot].Users == 0) {
                    ++FSlots[slot].Users;
                    Release(slot);
                }
                continue;
            }
        }
        Announce(at->second, prefix, withId(prefix), slot);
        ++change.Announced;
    }
    if (at->second.Size() == 0) FPeers.erase(at);
    return change;
}

std::size_t TRouteStore::Remove(std::map<TPeerKey, TPeerRib>::iterator at) {
    const std::size_t count = at->second.Size();
    for (const auto& [key, slot] : at->second.V4) Release(slot);
    for (const auto& [key, slot] : at->second.V6) Release(slot);
    for (const auto& [key, slot] : at->second.Paths) Release(slot);
    FPrefixes -= count;
    FPeers.erase(at);
    return count;
}

std::size_t TRouteStore::RemovePeer(std::uint64_t session, const TBmpPeer& peer) {
    std::size_t count = 0;
    for (auto at = FPeers.begin(); at != FPeers.end();) {
        const TPeerKey& key = at->first;
        const bool same = key.Session == session && key.Type == peer.Type &&
                          key.Distinguisher == peer.Distinguisher && key.Address == peer.Address;
        if (same)
            count += Remove(at++);
        else
            ++at;
    }
    return count;
}

std::size_t TRouteStore::RemoveSession(std::uint64_t session) {
    std::size_t count = 0;
    for (auto at = FPeers.begin(); at != FPeers.end();) {
        if (at->first.Session == session)
            count += Remove(at++);
        else
            ++at;
    }
    return count;
}

std::shared_ptr<const TRouteTable> TRouteStore::Build(std::uint64_t generation) const {
    std::vector<const std::pair<const TPeerKey, TPeerRib>*> order;
    for (const auto& peer : FPeers) order.push_back(&peer);
    std::sort(order.begin(), order.end(), [](const auto* a, const auto* b) {
        return std::tie(a->first.Rib, a->first.Address, a->first.Distinguisher, a->first.Session) <
               std::tie(b->first.Rib, b->first.Address, b->first.Distinguisher, b->first.Session);
    });
    std::size_t v4Count = 0, v6Count = 0;
    for (const auto* peer : order) {
        v4Count += peer->second.V4.size();
        v6Count += peer->second.V6.size() + peer->second.Paths.size();
    }
    std::vector<TCandidate<std::uint32_t>> v4;
    std::vector<TCandidate<TV6Key>> v6;
    v4.reserve(v4Count);
    v6.reserve(v6Count);
    auto pathLength = [this](std::uint32_t slot) {
        return static_cast<std::uint16_t>(
            std::min<std::size_t>(FSlots[slot].Attributes->AsPath.size(), 0xffff));
    };
    for (std::uint32_t p = 0; p < order.size(); ++p) {
        const auto rib = static_cast<std::uint8_t>(order[p]->first.Rib);
        for (const auto& [key, slot] : order[p]->second.V4)
            v4.push_back({static_cast<std::uint32_t>(key >> 8), static_cast<std::uint8_t>(key), rib,
                          pathLength(slot), p, 0, slot});
        for (const auto& [key, slot] : order[p]->second.V6)
            v6.push_back({key.first, key.second, rib, pathLength(slot), p, 0, slot});
        for (const auto& [key, slot] : order[p]->second.Paths) {
            if (key.Family == 4)
                v4.push_back({static_cast<std::uint32_t>(key.Address.Lo), key.Length, rib,
                              pathLength(slot), p, key.PathId, slot});
            else
                v6.push_back({key.Address, key.Length, rib, pathLength(slot), p, key.PathId, slot});
        }
    }
    auto at = [this](std::uint32_t slot) { return FSlots[slot].Attributes.get(); };
    std::vector<TRoute> v4Routes = Winners(v4, 4, at);
    std::vector<TRoute> v6Routes = Winners(v6, 6, at);
    std::vector<std::shared_ptr<const TRouteAttributes>> keep;
    keep.reserve(FIndex.size());
    for (const TSlot& slot : FSlots)
        if (slot.Attributes) keep.push_back(slot.Attributes);
    return std::make_shared<const TRouteTable>(std::move(v4Routes), std::move(v6Routes),
                                               std::move(keep), generation);
}

}  // namespace tallowmere::bmp
