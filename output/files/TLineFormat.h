// How a row becomes one line of a flat file: the interface of the CSV and the fixed-width line
// formats, which the writer of a file stream chooses once, by the stream's file type.
#pragma once

#include <string>

#include "decoding/FlowRow.h"
#include "decoding/RecordLines.h"
#include "text/TLineBuffer.h"

namespace tallowmere {

class TLineFormat {
  public:
    virtual ~TLineFormat() = default;

    // Appends the row as its line, CR LF included. Called by the threads that queue rows, under
    // the worker's lock: it reads nothing that changes once the worker has started.
    virtual void Append(TLineBuffer& out, const TRow& row) const = 0;

    // The style in which records are written into lines straight from their datagram, the same
    // bytes as Append of each record's row (TRecordSource::AppendLines).
    virtual const TLineStyle& Style() const = 0;

    // The row's line without its CR LF.
    std::string Line(const TRow& row) const {
        TLineBuffer line;
        Append(line, row);
        return std::string(line.Data(), line.Size() - 2);
    }
};

}  // namespace tallowmere
