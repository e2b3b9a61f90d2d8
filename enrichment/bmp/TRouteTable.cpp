// See TRouteTable.h.
#include "enrichment/bmp/TRouteTable.h"

#include <algorithm>
#include <limits>

namespace tallowmere::bmp {
namespace {

// What the range index needs of a key: the key of a route's first and last address, the top 16
// bits, the key after another, and the largest key.
std::uint32_t FirstKey(const TRoute& route, std::uint32_t) {
    return route.Prefix.V4Value();
}
TV6Key FirstKey(const TRoute& route, TV6Key) {
    return TV6Key::Of(route.Prefix);
}

std::uint32_t LastKey(std::uint32_t first, unsigned length) {
    return length == 0 ? std::numeric_limits<std::uint32_t>::max()
                       : first | (length >= 32 ? 0u : ~0u >> length);
}
TV6Key LastKey(TV6Key first, unsigned length) {
    constexpr std::uint64_t all = ~std::uint64_t{0};
    if (length <= 64)
        return {first.Hi | (length == 0 ? all : (length == 64 ? 0 : all >> length)), all};
    return {first.Hi, first.Lo | (length >= 128 ? 0 : all >> (length - 64))};
}

std::uint32_t Top16(std::uint32_t key) {
    return key >> 16;
}
std::uint32_t Top16(TV6Key key) {
    return static_cast<std::uint32_t>(key.Hi >> 48);
}
std::uint32_t BucketStart(std::uint32_t top, std::uint32_t) {
    return top << 16;
}
TV6Key BucketStart(std::uint32_t top, TV6Key) {
    return {std::uint64_t{top} << 48, 0};
}

bool IsMax(std::uint32_t key) {
    return key == std::numeric_limits<std::uint32_t>::max();
}
bool IsMax(TV6Key key) {
    return ~key.Hi == 0 && ~key.Lo == 0;
}
std::uint32_t After(std::uint32_t key) {
    return key + 1;
}
TV6Key After(TV6Key key) {
    return key.Lo == ~std::uint64_t{0} ? TV6Key{key.Hi + 1, 0} : TV6Key{key.Hi, key.Lo + 1};
}

}  // namespace

TV6Key TV6Key::Of(const TIpAddress& address) {
    TV6Key key;
    for (int i = 0; i < 8; ++i) key.Hi = (key.Hi << 8) | address.Bytes[i];
    for (int i = 8; i < 16; ++i) key.Lo = (key.Lo << 8) | address.Bytes[i];
    return key;
}

template <typename K>
void TRangeIndex<K>::Build(std::span<const TRoute> routes) {
    FStarts.clear();
    FValues.clear();
    FBuckets.clear();
    if (routes.empty()) return;
    auto emit = [this](K start, std::uint32_t value) {
        if (!FStarts.empty() && FStarts.back() == start) {
            FValues.back() = value;
            if (FValues.size() >= 2 && FValues[FValues.size() - 2] == value) {
                FStarts.pop_back();
                FValues.pop_back();
            }
        } else if (FValues.empty() || FValues.back() != value) {
            FStarts.push_back(start);
            FValues.push_back(value);
        }
    };
    // The prefixes that enclose the one at hand, innermost last: (last key, value).
    std::vector<std::pair<K, std::uint32_t>> open;
    auto close = [&](auto stillOpen) {
        while (!open.empty() && !stillOpen(open.back().first)) {
            const K last = open.back().first;
            open.pop_back();
            if (!IsMax(last)) emit(After(last), open.empty() ? 0 : open.back().second);
        }
    };
    emit(K{}, 0);
    for (std::uint32_t i = 0; i < routes.size(); ++i) {
        const K first = FirstKey(routes[i], K{});
        close([&](K last) { return !(last < first); });
        emit(first, i + 1);
        open.emplace_back(LastKey(first, routes[i].PrefixLength), i + 1);
    }
    close([](K) { return false; });
    FStarts.shrink_to_fit();
    FValues.shrink_to_fit();
    FBuckets.assign(65537, 0);
    std::size_t at = 0;
    for (std::uint32_t top = 0; top < 65536; ++top) {
        const K start = BucketStart(top, K{});
        while (at < FStarts.size() && FStarts[at] < start) ++at;
        FBuckets[top] = static_cast<std::uint32_t>(at);
    }
    FBuckets[65536] = static_cast<std::uint32_t>(FStarts.size());
}

template <typename K>
std::uint32_t TRangeIndex<K>::Find(K key) const {
    if (FStarts.empty()) return 0;
    const std::uint32_t top = Top16(key);
    const auto begin = FStarts.begin() + FBuckets[top];
    const auto end = FStarts.begin() + FBuckets[top + 1];
    // The last range that starts at or before key; the first range starts at 0, so there is one.
    const auto after = std::upper_bound(begin, end, key);
    return FValues[static_cast<std::size_t>(after - FStarts.begin()) - 1];
}

template <typename K>
std::size_t TRangeIndex<K>::Bytes() const {
    return FStarts.capacity() * sizeof(K) + FValues.capacity() * sizeof(std::uint32_t) +
           FBuckets.capacity() * sizeof(std::uint32_t);
}

template class TRangeIndex<std::uint32_t>;
template class TRangeIndex<TV6Key>;

TRouteTable::TRouteTable(std::vector<TRoute> v4, std::vector<TRoute> v6,
                         std::vector<std::shared_ptr<const TRouteAttributes>> keep,
                         std::uint64_t generation)
    : FV4Routes(std::move(v4)),
      FV6Routes(std::move(v6)),
      FKeep(std::move(keep)),
      FGeneration(generation) {
    FV4Index.Build(FV4Routes);
    FV6Index.Build(FV6Routes);
}

const TRoute* TRouteTable::Find(const TIpAddress& address) const {
    if (address.Family == 4) return FindV4(address.V4Value());
    if (address.Family == 6) return FindV6(TV6Key::Of(address));
    return nullptr;
}

std::size_t TRouteTable::Bytes() const {
    return (FV4Routes.capacity() + FV6Routes.capacity()) * sizeof(TRoute) + FV4Index.Bytes() +
           FV6Index.Bytes() + FKeep.capacity() * sizeof(FKeep[0]);
}

}  // namespace tallowmere::bmp
