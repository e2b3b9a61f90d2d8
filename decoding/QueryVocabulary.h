// One vocabulary over every family's columns: the names a query uses for what the V1-V8
// layouts, the V9 and IPFIX field types and the sFlow columns each call their own way
// (a V5 row's SrcAddress and a V9 row's IPV4_SRC_ADDR are both "src"). docs/query.md shows it.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace tallowmere {

// How a column's text is to be read.
enum class TQueryFormat : std::uint8_t {
    qfDecimal,  // unsigned decimal
    qfHex,      // upper-case hexadecimal digits (V9's presentation of flags, ToS and masks)
    qfAddress,  // dotted IPv4 or IPv6 groups
    qfTime,     // UTC yyyymmddhhnnss, perhaps with a fraction
    qfText,
};

struct TQueryName {
    std::string_view Name;  // the query's name
    std::string_view Meaning;
};

struct TQueryColumn {
    std::string_view Column;  // as a file's header names it
    std::string_view Name;    // the query's name for it
    TQueryFormat Format;
};

// The query's names, in the order a plain listing shows them.
std::span<const TQueryName> QueryNames();
// Every column that has a query name.
std::span<const TQueryColumn> QueryColumns();
// The entry of a header's column; null for a column the vocabulary does not name.
const TQueryColumn* FindQueryColumn(std::string_view column);

}  // namespace tallowmere
