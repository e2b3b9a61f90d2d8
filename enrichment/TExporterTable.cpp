#include "enrichment/TExporterTable.h"

namespace tallowmere {

void SortInterfaces(std::vector<TInterfaceInfo>& interfaces) {
    std::stable_sort(
        interfaces.begin(), interfaces.end(),
        [](const TInterfaceInfo& a, const TInterfaceInfo& b) { return a.Index < b.Index; });
    std::vector<TInterfaceInfo> unique;
    unique.reserve(interfaces.size());
    for (TInterfaceInfo& i : interfaces) {
        if (!unique.empty() && unique.back().Index == i.Index) {
            unique.back() = std::move(i);
        } else {
            unique.push_back(std::move(i));
        }
    }
    interfaces = std::move(unique);
}

}  // namespace tallowmere
