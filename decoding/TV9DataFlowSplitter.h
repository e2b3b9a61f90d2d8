// Cuts one V9 data flowset into records of its template and turns each record into a row of
// text values, one per template field.
#pragma once

#include <cstdint>

#include "decoding/FlowRow.h"
#include "decoding/TNetFlowV9Template.h"
#include "decoding/TV9Flowset.h"

namespace tallowmere {

class TV9DataFlowSplitter {
  public:
    static constexpr int MaxRecords = 16384;

    // Reads the receive buffer that flowset points into; tpl is not owned and must outlive the
    // splitter. Only records that lie wholly within the flowset's length and the bytes
    // received count; a template of 0-byte records yields none.
    TV9DataFlowSplitter(const TV9Flowset& flowset, const TNetFlowV9Template& tpl,
                        std::uint32_t baseTime);

    int Count() const { return FCount; }
    // The row of record idx; an empty row when idx is out of range.
    TRow GetData(int idx) const;
    // Appends the values of record idx to row; false when out of range.
    bool AppendData(int idx, TRow& row) const;
    // Makes row the row of record idx, reusing the storage row holds (its values are
    // overwritten, their number set); false, row untouched, when idx is out of range.
    bool FillData(int idx, TRow& row) const;

    const TNetFlowV9Template& Template() const { return FTemplate; }

  private:
    TBigEndianReader Record(int idx) const;

    TBigEndianReader FRecords;  // from the first record on
    const TNetFlowV9Template& FTemplate;
    std::uint32_t FBaseTime;
    std::uint32_t FRecordSize;
    int FCount = 0;
};

}  // namespace tallowmere
