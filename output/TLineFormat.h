// How a row becomes one line of a flat file: the interface of the CSV and the fixed-width line
// formats, which the writer of a file stream chooses once, by the stream's file type.
#pragma once

#include <string>

#include "decoding/FlowRow.h"
#include "output/TLineBuffer.h"

namespace tallowmere {

class TFixedLayoutParser;
class TV9DataFlowSplitter;

class TLineFormat {
  public:
    virtual ~TLineFormat() = default;

    // Appends the row as its line, CR LF included. Called by the threads that queue rows, under
    // the worker's lock: it reads nothing that changes once the worker has started.
    virtual void Append(TLineBuffer& out, const TRow& row) const = 0;

    // The line of record idx (0 <= idx < Count()) straight from a decoder's datagram, without a
    // row: the same bytes as Append of the record's row. Called by the threads that decode.
    virtual void AppendRecord(TLineBuffer& out, const TFixedLayoutParser& records,
                              int idx) const = 0;
    // The same for a V9 or IPFIX data set that WritesWithoutRows.
    virtual void AppendRecord(TLineBuffer& out, const TV9DataFlowSplitter& records,
                              int idx) const = 0;

    // The row's line without its CR LF.
    std::string Line(const TRow& row) const {
        TLineBuffer line;
        Append(line, row);
        return std::string(line.Data(), line.Size() - 2);
    }
};

}  // namespace tallowmere
