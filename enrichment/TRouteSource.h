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
    // The same for several addresses at once (found[i] and *matches[i] for addresses[i]), which a
    // table may run in steps over all of them so that their memory reads overlap.
    virtual void Lookup(std::span<const TAddress* const> addresses,
                        std::span<TRouteMatch* const> matches, std::span<bool> found) const {
        for (std::size_t i = 0; i < addresses.size(); ++i)
            found[i] = Lookup(*addresses[i], *matches[i]);
    }
};

class TRouteSource {
  public:
    virtual ~TRouteSource() = default;
    // The table in force now; null while there is none.
    virtual std::shared_ptr<const TRouteView> Current() const = 0;
};

}  // namespace tallowmere
