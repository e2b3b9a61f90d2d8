// The display order of the source grid: the configuration's sources sorted by one grid column,
// ascending or descending. The configuration's own order (the file's order) is not touched.
#pragma once

#include <vector>

#include "config/NFAppConfiguration.h"

namespace tallowmere {

// Compares a and b by the key of column SortCol (0 address, 1 transport then port, 2 protocol,
// 3 description, 4 enabled; 5 and 6 have none): 1 when a belongs after b, -1 before, 0 equal;
// negated when not Ascending.
int CompareSources(const TSource& a, const TSource& b, int SortCol, bool Ascending);

// References to the sources of Config in display order. Items with equal keys keep their
// configuration order.
std::vector<TSource*> SortPtrs(const TNFAppConfiguration& Config, int SortCol, bool Ascending);

}  // namespace tallowmere
