// The row model shared by every decoder and every writer: a header list of field names with
// display widths, and rows (TRow) of text values in header order, exactly one value per name.
#pragma once

#include <string>
#include <vector>

#include "decoding/TRow.h"

namespace tallowmere {

struct THeaderField {
    std::string Name;
    int Width = 0;  // longest text the field can produce, in characters

    bool operator==(const THeaderField&) const = default;
};

using THeaderList = std::vector<THeaderField>;

}  // namespace tallowmere
