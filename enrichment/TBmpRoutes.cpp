#include "enrichment/TBmpRoutes.h"

#include <algorithm>

#include "enrichment/bmp/TRouteTable.h"

namespace tallowmere {

namespace {

class TBmpRouteView final : public TRouteView {
  public:
    explicit TBmpRouteView(std::shared_ptr<const bmp::TRouteTable> table)
        : FTable(std::move(table)) {}

    bool Lookup(const TAddress& address, TRouteMatch& match) const override {
        return Fill(Find(address), match);
    }

    // In three steps over all the addresses, each starting the memory reads of the next: the
    // index, then the routes, then their attributes.
    void Lookup(std::span<const TAddress* const> addresses, std::span<TRouteMatch* const> matches,
                std::span<bool> found) const override {
        constexpr std::size_t Step = 32;
        for (std::size_t at = 0; at < addresses.size(); at += Step) {
            const std::size_t n = std::min(Step, addresses.size() - at);
            const bmp::TRoute* routes[Step];
            for (std::size_t i = 0; i < n; ++i) {
                routes[i] = Find(*addresses[at + i]);
                if (routes[i] != nullptr) __builtin_prefetch(&routes[i]->Attributes);
            }
            for (std::size_t i = 0; i < n; ++i)
                if (routes[i] != nullptr) __builtin_prefetch(routes[i]->Attributes);
            for (std::size_t i = 0; i < n; ++i) found[at + i] = Fill(routes[i], *matches[at + i]);
        }
    }

  private:
    const bmp::TRoute* Find(const TAddress& address) const {
        if (address.IsV6) return FTable->FindV6(bmp::TV6Key::Of(bmp::TIpAddress::V6(address.V6)));
        return FTable->FindV4(address.V4);
    }

    static bool Fill(const bmp::TRoute* route, TRouteMatch& match) {
        if (route == nullptr) return false;
        match.OriginAS = route->OriginAs();
        match.ASPath = route->AsPath();
        // The path's numbers are read when the columns are written, after the other lookups.
        __builtin_prefetch(match.ASPath.data());
        match.PrefixLength = route->PrefixLength;
        const bmp::TIpAddress& hop = route->NextHop();
        match.HasNextHop = hop.Family != 0;
        match.NextHop = TAddress{};
        if (hop.Family == 4) {
            match.NextHop.V4 = hop.V4Value();
        } else if (hop.Family == 6) {
            match.NextHop.IsV6 = true;
            match.NextHop.V6 = hop.Bytes;
        }
        return true;
    }

    std::shared_ptr<const bmp::TRouteTable> FTable;
};

}  // namespace

std::shared_ptr<const TRouteView> TBmpRoutes::Current() const {
    return std::make_shared<const TBmpRouteView>(FListener.Table());
}

}  // namespace tallowmere
