// How much room the line of a record written straight from its datagram may take, spare bytes
// of the value writers included: the CSV and fixed-width formats reserve it once per line.
#pragma once

#include <cstddef>

#include "decoding/fixed/TFixedLayoutParser.h"
#include "decoding/templates/TV9DataFlowSplitter.h"
#include "output/files/LineBytes.h"

namespace tallowmere::linebytes {

// Past the values: CR LF, and the spare bytes that the last value's writer or padding store.
inline constexpr std::size_t LineEndRoom = 2 + WriteSlack + VectorSlack;

// Every value and its separator, each value at its longest.
inline std::size_t ValuesRoom(const TFixedLayoutParser& records) {
    return records.Columns() * (TFixedLayoutParser::MaxValueLength + 1);
}

// A data set's values are at most as long as MaxLongLength of their sizes, which the record's
// bytes add up to.
inline std::size_t ValuesRoom(const TV9DataFlowSplitter& records, int idx) {
    const auto fields = static_cast<std::size_t>(records.Template().Count());
    return 2 * records.RecordBytes(idx) + fields * (v9text::MaxLongLength(0) + 1);
}

}  // namespace tallowmere::linebytes
