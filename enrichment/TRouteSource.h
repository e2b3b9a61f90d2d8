// Where routes plug into enrichment: a provider of BGP routes (the BMP listener) implements
// TRouteSource and is handed to TEnrichment::SetRoutes; each run of rows takes its current view
// once and looks up the source and destination addresses in it.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "enrichment/TAddress.h"

namespace tallowmere {

struct TRouteMatch {
    std::uint32_t OriginAS = 0;
    std::span<const std::uint32_t> ASPath;  // valid while the view is held
    TAddress NextHop;
    bool HasNextHop = false;
    int PrefixLength = 0;
};

// An immutable table of routes.
class TRouteView {
  public:
    virtual ~TRouteView() = default;
    // The route of the longest prefix that holds address; false when none does.
    virtual bool Lookup(const TAddress& address, TRouteMatch& match) const = 0;
};

class TRouteSource {
  public:
    virtual ~TRouteSource() = default;
    // The table in force now; null while there is none.
    virtual std::shared_ptr<const TRouteView> Current() const = 0;
};

}  // namespace tallowmere
