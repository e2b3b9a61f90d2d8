// The filter language an operator types (docs/query.md): tests of addresses, networks, ports,
// protocols, exporters, interfaces, TCP flags and any column by name, joined by and, or, not and
// parentheses. Parsed once into a tree; each file binds the tree to its own columns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "query/QueryValues.h"

namespace tallowmere {

enum class TFilterOp : std::uint8_t { foEq, foNe, foLt, foLe, foGt, foGe, foWithin, foAllBits };

// One test: true when any of its columns holds a value that compares so with the value.
struct TFilterTest {
    std::vector<std::string> Names;  // query names ("src") or a header's column names
    TFilterOp Op = TFilterOp::foEq;
    std::string Text;                      // the value as typed
    std::optional<TQueryAddress> Address;  // the value as an address, if it is one
    int Bits = 0;                          // foWithin: the network's prefix length
    std::optional<std::uint64_t> Number;   // the value as a number, if it is one
    std::size_t Position = 0;              // of the column's name in the expression
};

struct TFilterNode {
    enum class TKind : std::uint8_t { fkAll, fkAnd, fkOr, fkNot, fkTest } Kind = TKind::fkAll;
    std::vector<TFilterNode> Children;
    TFilterTest Test;
};

struct TFilterError {
    std::size_t Position = 0;
    std::string Message;
};

// The tree of an expression (an empty one selects every row); null with the place and the
// reason of the first fault in error.
std::optional<TFilterNode> ParseFilter(std::string_view expression, TFilterError& error);

// The message of a fault, with the expression and a caret under its place, in three lines.
std::string PointedMessage(std::string_view expression, const TFilterError& error);

// The IP protocol number of a name (tcp, udp, icmp, ...) or of a number.
std::optional<std::uint64_t> ProtocolNumber(std::string_view name);

}  // namespace tallowmere
