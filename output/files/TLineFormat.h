// How a row becomes one line of a flat file: the interface of the CSV and the fixed-width line
// formats, which the writer of a file stream chooses once, by the stream's file type.
#pragma once

#include <string>

#include "decoding/FlowRow.h"
#include "output/TLineBatch.h"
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

    // The lines of records first to first + count - 1 (within Count()) straight from a decoder's
    // datagram, without rows, each ended in lines: the same bytes as Append of each record's row.
    // Called by the threads that decode, once per run of records.
    virtual void AppendRecords(TLineBatch& lines, const TFixedLayoutParser& records, int first,
                               int count) const = 0;
    // The same for a V9 or IPFIX data set that WritesWithoutRows.
    virtual void AppendRecords(TLineBatch& lines, const TV9DataFlowSplitter& records, int first,
                               int count) const = 0;

    // The row's line without its CR LF.
    std::string Line(const TRow& row) const {
        TLineBuffer line;
        Append(line, row);
        return std::string(line.Data(), line.Size() - 2);
    }
};

}  // namespace tallowmere
