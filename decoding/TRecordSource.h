// The records of one datagram or message bound for one stream, as every reader leaves them for
// the decoders: rows of the one field vocabulary, or lines written straight from the datagram.
#pragma once

#include <memory>

#include "decoding/FlowRow.h"
#include "decoding/RecordLines.h"
#include "decoding/TrafficTally.h"
#include "text/TLineBatch.h"

namespace tallowmere {

class TRecordSource {
  public:
    virtual ~TRecordSource() = default;

    // Records there are; each becomes one row (or line).
    virtual int Count() const = 0;
    // Makes row the row of record idx, reusing the storage row holds (its values are
    // overwritten, their number set); false, row untouched, when idx is out of range.
    virtual bool FillRow(int idx, TRow& row) const = 0;
    // Appends to row the milliseconds of record idx's times that its header marks
    // (THeaderField::Milliseconds), for a writer that stores them; nothing for records whose
    // times have none.
    virtual void AppendMilliseconds(int idx, TRow& row) const {
        (void)idx;
        (void)row;
    }
    // True when every record can be written as its line straight from the datagram, without a
    // row: no value is text of the exporter's own that might need quoting.
    virtual bool WritesLines() const { return false; }
    // The lines of records first to first + count - 1 in style, each ended in lines: the same
    // bytes as the line of each record's row. Only for records that WritesLines.
    virtual void AppendLines(const TLineStyle& style, TLineBatch& lines, int first,
                             int count) const {
        (void)style;
        (void)lines;
        (void)first;
        (void)count;
    }
    // The same lines with tail's values after each record's (the enrichment columns).
    virtual void AppendLines(const TLineStyle& style, TLineBatch& lines, int first, int count,
                             TLineTail& tail) const {
        (void)style;
        (void)lines;
        (void)first;
        (void)count;
        (void)tail;
    }
    // Adds the bytes of every record, and the addresses of those that name them, to tally (not
    // its Flows, which the caller counts); nothing where the records carry neither.
    virtual void Tally(TTrafficTally& tally) const { (void)tally; }
};

}  // namespace tallowmere
