// The row model shared by every decoder and every writer: a header list of field names with
// display widths, and rows of text values in header order.
#pragma once

#include <string>
#include <vector>

namespace tallowmere {

struct THeaderField {
    std::string Name;
    int Width = 0;  // longest text the field can produce, in characters

    bool operator==(const THeaderField&) const = default;
};

using THeaderList = std::vector<THeaderField>;

// One text value per field of the header list, always exactly as many values as it has names.
using TRow = std::vector<std::string>;

}  // namespace tallowmere
