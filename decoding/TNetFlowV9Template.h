// A NetFlow V9 template or options template, parsed from its record in a template flowset and
// kept (copied) for the data flowsets that refer to it by ID.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "decoding/FlowRow.h"
#include "decoding/TBigEndianReader.h"
#include "decoding/TNetFlowV9TemplateField.h"

namespace tallowmere {

class TNetFlowV9Template {
  public:
    // Parses the record at the start of record (which holds the rest of its flowset, cut to
    // the bytes received). opt selects the options template layout. Null when the record's
    // specifiers reach beyond those bytes: such a record is refused, not cut short.
    static std::unique_ptr<TNetFlowV9Template> Create(const TBigEndianReader& record, bool opt);

    // A template made from fields directly (tests, tools).
    TNetFlowV9Template(std::uint16_t templateId, std::uint16_t templateLength,
                       std::vector<TNetFlowV9TemplateField> fields);

    std::uint16_t TemplateId() const { return FTemplateID; }
    // Bytes of the record it was parsed from: where the next record of the flowset starts.
    std::uint16_t TemplateLength() const { return FTemplateLength; }
    int Count() const { return static_cast<int>(FFields.size()); }
    // Field idx, or null when idx is out of range.
    const TNetFlowV9TemplateField* GetField(int idx) const;
    const std::vector<TNetFlowV9TemplateField>& Fields() const { return FFields; }
    // A new header list on every call: one name and width per field, in field order.
    THeaderList Headers() const;
    // Bytes of one data record of this template (sum of the field sizes).
    std::uint32_t TotalFldSize() const { return FTotalFldSize; }

  private:
    std::uint16_t FTemplateID;
    std::uint16_t FTemplateLength;
    std::uint32_t FTotalFldSize = 0;
    std::vector<TNetFlowV9TemplateField> FFields;
};

}  // namespace tallowmere
