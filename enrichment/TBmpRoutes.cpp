#include "enrichment/TBmpRoutes.h"

#include "enrichment/bmp/TRouteTable.h"

namespace tallowmere {

namespace {

class TBmpRouteView final : public TRouteView {
  public:
    explicit TBmpRouteView(std::shared_ptr<const bmp::TRouteTable> table)
        : FTable(std::move(table)) {}

    bool Lookup(const TAddress& address, TRouteMatch& match) const override {
        const bmp::TRoute* route = nullptr;
        if (address.IsV6) {
            route = FTable->FindV6(bmp::TV6Key::Of(bmp::TIpAddress::V6(address.V6)));
        } else {
            route = FTable->FindV4(address.V4);
        }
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

  private:
    std::shared_ptr<const bmp::TRouteTable> FTable;
};

}  // namespace

std::shared_ptr<const TRouteView> TBmpRoutes::Current() const {
    return std::make_shared<const TBmpRouteView>(FListener.Table());
}

}  // namespace tallowmere
