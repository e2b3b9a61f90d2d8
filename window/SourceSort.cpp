#include "window/SourceSort.h"

#include <algorithm>

namespace tallowmere {

namespace {

template <typename T>
int Sign(const T& a, const T& b) {
    return a < b ? -1 : (b < a ? 1 : 0);
}

int AscendingOrder(const TSource& a, const TSource& b, int SortCol) {
    switch (SortCol) {
        case 0:
            return Sign(a.Src(), b.Src());
        case 1:
            if (a.IPProtocol() != b.IPProtocol()) return Sign(a.IPProtocol(), b.IPProtocol());
            return Sign(a.Port(), b.Port());
        case 2:
            return Sign(a.Protocol(), b.Protocol());
        case 3:
            return Sign(a.Description(), b.Description());
        case 4:
            return Sign(a.Enabled(), b.Enabled());
        default:
            return 0;
    }
}

}  // namespace

int CompareSources(const TSource& a, const TSource& b, int SortCol, bool Ascending) {
    const int order = AscendingOrder(a, b, SortCol);
    return Ascending ? order : -order;
}

std::vector<TSource*> SortPtrs(const TNFAppConfiguration& Config, int SortCol, bool Ascending) {
    std::vector<TSource*> ptrs;
    ptrs.reserve(static_cast<std::size_t>(Config.Count()));
    for (int i = 0; i < Config.Count(); ++i) ptrs.push_back(Config.GetSource(i));
    std::stable_sort(ptrs.begin(), ptrs.end(), [&](const TSource* a, const TSource* b) {
        return CompareSources(*a, *b, SortCol, Ascending) < 0;
    });
    return ptrs;
}

}  // namespace tallowmere
