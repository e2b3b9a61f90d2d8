// The routes of the BMP listener (bmp/) as the enrichment stage looks them up: each run of rows
// takes the listener's table of the moment and finds both addresses in it.
#pragma once

#include <memory>

#include "enrichment/TRouteSource.h"
#include "enrichment/bmp/TBmpListener.h"

namespace tallowmere {

class TBmpRoutes final : public TRouteSource {
  public:
    // The listener outlives this source.
    explicit TBmpRoutes(const bmp::TBmpListener& listener) : FListener(listener) {}
    std::shared_ptr<const TRouteView> Current() const override;

  private:
    const bmp::TBmpListener& FListener;
};

}  // namespace tallowmere
