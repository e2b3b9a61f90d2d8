// Routes of the tests' own, standing in for a BMP listener's table: 203.0.0.0/8 is routed by
// /24s with the AS path 64496 64497 64999 and the next hop 192.0.2.254 (for every address, or
// only for odd ones, so that both forms of the next hop column are seen).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "enrichment/TAddress.h"
#include "enrichment/TRouteSource.h"

namespace tallowmere::test {

class TTestRoutes final : public TRouteSource, public TRouteView {
  public:
    explicit TTestRoutes(bool nextHopForOddOnly = false) : FOddOnly(nextHopForOddOnly) {}
    std::shared_ptr<const TRouteView> Current() const override {
        return std::shared_ptr<const TRouteView>(std::shared_ptr<const TRouteView>{}, this);
    }
    bool Lookup(const TAddress& address, TRouteMatch& match) const override {
        if (address.IsV6 || (address.V4 >> 24) != 203) return false;
        match.OriginAS = 64999;
        match.ASPath = FPath;
        ParseAddressText("192.0.2.254", match.NextHop);
        match.HasNextHop = !FOddOnly || (address.V4 & 1) != 0;
        match.PrefixLength = 24;
        return true;
    }

  private:
    bool FOddOnly;
    std::vector<std::uint32_t> FPath = {64496, 64497, 64999};
};

}  // namespace tallowmere::test
