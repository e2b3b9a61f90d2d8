// A NetFlow V9 or IPFIX template or options template, parsed from its record in a template
// flowset (set) and kept (copied) for the data flowsets that refer to it by ID. The two versions
// share this model; only the layout of their records differs.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "decoding/FlowRow.h"
#include "decoding/TBigEndianReader.h"
#include "decoding/templates/TNetFlowV9TemplateField.h"

namespace tallowmere {

class TNetFlowV9Template;

// How the line writers read one field of a template's records, worked out once per template:
// where it lies in the record and, for the common fields, which reading and text it takes.
struct TV9FieldStep {
    enum TKind : std::uint8_t {
        skDecimal1,  // 1-byte number
        skDecimal2,
        skDecimal4,
        skDecimal8,
        skIPv4,    // the first 4 bytes
        skUptime,  // the first 4 bytes, an uptime in ms through the header's clock
        skHex1,    // 1 byte as two hexadecimal digits
        skOther,   // by the field's presentation
    };
    std::uint32_t Offset = 0;
    TKind Kind = skOther;
};

// What one record of an IPFIX template set or options template set holds.
struct TIpfixTemplateRecord {
    enum TKind { irTemplate, irWithdrawal, irWithdrawAll, irPadding, irRefused };
    TKind Kind = irRefused;
    std::uint16_t TemplateId = 0;
    std::unique_ptr<TNetFlowV9Template> Template;  // for irTemplate
    std::size_t Length = 0;                        // bytes of the record
    std::string Problem;                           // why it was refused
};

class TNetFlowV9Template {
  public:
    // Parses the record at the start of record (which holds the rest of its flowset, cut to
    // the bytes received). opt selects the options template layout. Null when the record's
    // specifiers reach beyond those bytes: such a record is refused, not cut short.
    static std::unique_ptr<TNetFlowV9Template> Create(const TBigEndianReader& record, bool opt);
    // The same for IPFIX (RFC 7011): field specifiers may carry an enterprise number and a
    // variable length, a field count of 0 withdraws a template, and an options template counts
    // its scope fields among its fields.
    static TIpfixTemplateRecord CreateIpfix(const TBigEndianReader& record, bool opt);

    // A template made from fields directly (tests, tools).
    TNetFlowV9Template(std::uint16_t templateId, std::uint16_t templateLength,
                       std::vector<TNetFlowV9TemplateField> fields, bool options = false);

    std::uint16_t TemplateId() const { return FTemplateID; }
    // Bytes of the record it was parsed from: where the next record of the flowset starts.
    std::uint16_t TemplateLength() const { return FTemplateLength; }
    int Count() const { return static_cast<int>(FFields.size()); }
    // Field idx, or null when idx is out of range.
    const TNetFlowV9TemplateField* GetField(int idx) const;
    const std::vector<TNetFlowV9TemplateField>& Fields() const { return FFields; }
    // A new header list on every call: one name and width per field, in field order.
    THeaderList Headers() const;
    // Bytes of one data record of this template (sum of the field sizes); with fields of
    // variable length, the fewest a record can have (one length byte for each of those).
    std::uint32_t TotalFldSize() const { return FTotalFldSize; }
    bool HasVariableFields() const { return FVariable; }
    // True when a field is a time with milliseconds (THeaderField::Milliseconds).
    bool HasMilliseconds() const { return FMilliseconds; }
    // For a template without fields of variable length, where those times lie in a record.
    struct TTimeField {
        std::uint32_t Offset;
        std::uint16_t Size;
        TV9Presentation Presentation;
    };
    const std::vector<TTimeField>& TimesWithMilliseconds() const { return FTimes; }
    bool IsOptions() const { return FOptions; }
    // The record's bytes as received (empty for a template made from fields): what is kept of
    // it across a restart, parsed again when it is loaded.
    const std::vector<std::uint8_t>& Record() const { return FRecord; }
    // For a template without fields of variable length, one step per field; empty otherwise.
    const std::vector<TV9FieldStep>& Steps() const { return FSteps; }

  private:
    void KeepRecord(const TBigEndianReader& record);

    std::uint16_t FTemplateID;
    std::uint16_t FTemplateLength;
    std::uint32_t FTotalFldSize = 0;
    bool FVariable = false;
    bool FMilliseconds = false;
    bool FOptions;
    std::vector<TNetFlowV9TemplateField> FFields;
    std::vector<TV9FieldStep> FSteps;
    std::vector<TTimeField> FTimes;
    std::vector<std::uint8_t> FRecord;
};

}  // namespace tallowmere
