// Cuts one V9 data flowset or IPFIX data set into records of its template and turns each record
// into a row of text values, one per template field.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "decoding/FlowRow.h"
#include "decoding/TNetFlowV9Template.h"
#include "decoding/TV9Flowset.h"

namespace tallowmere {

class TV9DataFlowSplitter {
  public:
    static constexpr int MaxRecords = 16384;

    // Reads the receive buffer that flowset points into; tpl is not owned and must outlive the
    // splitter. Only records that lie wholly within the flowset's length and the bytes
    // received count; a template of 0-byte records yields none. systemInitMs is when the
    // exporter's system started (IPFIX): its uptimes count from then, and show empty without it.
    TV9DataFlowSplitter(const TV9Flowset& flowset, const TNetFlowV9Template& tpl,
                        std::uint32_t baseTime,
                        std::optional<std::uint64_t> systemInitMs = std::nullopt);

    int Count() const { return FCount; }
    // Why the records end before the set does (a field of variable length running past it);
    // empty when they do not.
    const std::string& Problem() const { return FProblem; }
    // The bytes of field fieldIdx of record idx; empty when either is out of range.
    TBigEndianReader FieldBytes(int idx, int fieldIdx) const;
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
    void FindVariableRecords(std::uint16_t setId);

    TBigEndianReader FRecords;  // from the first record on
    const TNetFlowV9Template& FTemplate;
    std::uint32_t FBaseTime;
    std::optional<std::uint64_t> FSystemInitMs;
    std::uint32_t FRecordSize;  // with fields of variable length, the fewest bytes of a record
    int FCount = 0;
    // With fields of variable length, where each record starts, and where the last one ends.
    std::vector<std::uint32_t> FOffsets;
    std::string FProblem;
};

}  // namespace tallowmere
