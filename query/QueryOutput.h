// The answer of a query as an aligned table for a terminal, CSV (RFC 4180) or JSON lines.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "query/TQuery.h"

namespace tallowmere {

struct TQueryTable {
    std::vector<std::string> Columns;
    std::vector<bool> Numeric;  // right-aligned in a table, unquoted in JSON
    std::vector<std::vector<std::string>> Rows;
};

void WriteQueryTable(const TQueryTable& table, TQueryOutput output, std::ostream& out);

}  // namespace tallowmere
