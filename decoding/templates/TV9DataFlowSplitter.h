// Cuts one V9 data flowset or IPFIX data set (named for V9, it serves both) into records of its
// template and turns each record into a row of text values, one per template field.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "decoding/FlowRow.h"
#include "decoding/RecordLines.h"
#include "decoding/TrafficTally.h"
#include "decoding/templates/TNetFlowV9Template.h"
#include "decoding/templates/TV9Flowset.h"
#include "decoding/templates/V9FieldText.h"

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
    // Appends the milliseconds of record idx's times that have them (see
    // THeaderField::Milliseconds); nothing when idx is out of range.
    void AppendMilliseconds(int idx, TRow& row) const;

    const TNetFlowV9Template& Template() const { return FTemplate; }

    // Adds each record's bytes (IN_BYTES, octetDeltaCount) and, with IPv4 or IPv6 source and
    // destination addresses, the pair to tally; nothing for an options template.
    void Tally(TTrafficTally& tally) const;

    // True when no field of the template is text of the exporter's own, so that WriteRecord
    // writes the records.
    bool WritesWithoutRows() const { return FWithoutRows; }
    // Bytes of record idx (0 <= idx < Count()), lengths of variable fields included.
    std::size_t RecordBytes(int idx) const { return Record(idx).Size(); }
    // The most bytes the values of record idx and their separators take: a value is at most
    // MaxLongLength of its size, and the sizes add up to the record's bytes.
    std::size_t LineRoom(int idx) const {
        const auto fields = static_cast<std::size_t>(FTemplate.Count());
        return 2 * RecordBytes(idx) + fields * (v9text::MaxLongLength(0) + 1);
    }
    // The lines of records first to first + count - 1 of a set that WritesWithoutRows, in style,
    // each ended in lines: the same bytes as the line of each record's row.
    void AppendLines(const TLineStyle& style, TLineBatch& lines, int first, int count) const;
    // The same with tail's values after each record's.
    void AppendLines(const TLineStyle& style, TLineBatch& lines, int first, int count,
                     TLineTail& tail) const;
    // The texts of record idx (0 <= idx < Count()) of a set that WritesWithoutRows, straight
    // from the datagram, the same texts as its row's: each value is written at out, up to
    // MaxLongLength of its field's size (at least MaxShortLength) and WriteSlack bytes past them,
    // and next(end of the value, its length, its field) returns where the next one goes. Returns
    // what the last call of next returned (out when none).
    template <typename TNext>
    char* WriteRecord(int idx, char* out, TNext&& next) const {
        const TBigEndianReader record = Record(idx);
        const v9text::TClock clock{FBaseTime, FSystemInitMs.has_value(), FSystemInitMs.value_or(0)};
        // Records of fixed length, whole as every counted record is, by the template's steps.
        if (FOffsets.empty() && !FTemplate.Steps().empty() && record.Size() >= FRecordSize)
            return WriteSteps(record, clock, out, next);
        if (FOffsets.empty()) return WriteFields<false>(record, clock, out, next);
        return WriteFields<true>(record, clock, out, next);
    }

    // Field `field` of record idx from its bytes, for a record of fixed length whose field is an
    // address or a number of up to 4 bytes; false for any other (its text tells).
    bool ReadValue(int idx, std::size_t field, TFieldValue& value) const {
        const std::vector<TV9FieldStep>& steps = FTemplate.Steps();
        if (!FOffsets.empty() || field >= steps.size()) return false;
        const TBigEndianReader record = Record(idx);
        if (record.Size() < FRecordSize) return false;
        const std::uint8_t* const bytes = record.Bytes().data() + steps[field].Offset;
        switch (steps[field].Kind) {
            case TV9FieldStep::skDecimal1:
                value = {TFieldValue::TKind::Number, bytes[0], nullptr};
                return true;
            case TV9FieldStep::skDecimal2:
                value = {TFieldValue::TKind::Number,
                         static_cast<std::uint32_t>(bytes[0] << 8 | bytes[1]), nullptr};
                return true;
            case TV9FieldStep::skDecimal4:
            case TV9FieldStep::skIPv4: {
                std::uint32_t v;
                std::memcpy(&v, bytes, 4);
                value = {steps[field].Kind == TV9FieldStep::skIPv4 ? TFieldValue::TKind::IPv4
                                                                   : TFieldValue::TKind::Number,
                         __builtin_bswap32(v), nullptr};
                return true;
            }
            case TV9FieldStep::skOther: {
                const TNetFlowV9TemplateField& spec = FTemplate.Fields()[field];
                if (spec.Presentation != TV9Presentation::vpIPv6 || spec.ByteSize < 16)
                    return false;
                value = {TFieldValue::TKind::IPv6, 0, bytes};
                return true;
            }
            default:
                return false;
        }
    }

  private:
    template <typename TNext>
    char* WriteSteps(const TBigEndianReader& record, v9text::TClock clock, char* out,
                     TNext& next) const {
        const std::uint8_t* const bytes = record.Bytes().data();
        const auto big32 = [bytes](std::uint32_t offset) {
            std::uint32_t value;
            std::memcpy(&value, bytes + offset, 4);
            return __builtin_bswap32(value);
        };
        const std::vector<TV9FieldStep>& steps = FTemplate.Steps();
        for (std::size_t i = 0; i < steps.size(); ++i) {
            const TV9FieldStep step = steps[i];
            std::size_t length = 0;
            switch (step.Kind) {
                case TV9FieldStep::skDecimal1:
                    length = WriteByteDecimalTo(out, bytes[step.Offset]);
                    break;
                case TV9FieldStep::skDecimal2:
                    length = detail::WriteBelow65536(
                        out, static_cast<std::uint32_t>(bytes[step.Offset] << 8 |
                                                        bytes[step.Offset + 1]));
                    break;
                case TV9FieldStep::skDecimal4:
                    length = WriteDecimalTo(out, big32(step.Offset));
                    break;
                case TV9FieldStep::skDecimal8: {
                    std::uint64_t value;
                    std::memcpy(&value, bytes + step.Offset, 8);
                    length = WriteDecimalTo(out, __builtin_bswap64(value));
                    break;
                }
                case TV9FieldStep::skIPv4:
                    length = WriteIPv4To(out, big32(step.Offset));
                    break;
                case TV9FieldStep::skUptime:
                    length = WriteTimestampTo(out, clock.BaseTime + big32(step.Offset) / 1000);
                    break;
                case TV9FieldStep::skHex1:
                    out[0] = "0123456789ABCDEF"[bytes[step.Offset] >> 4];
                    out[1] = "0123456789ABCDEF"[bytes[step.Offset] & 0x0F];
                    length = 2;
                    break;
                case TV9FieldStep::skOther: {
                    const TNetFlowV9TemplateField& spec = FTemplate.Fields()[i];
                    const TBigEndianReader field = record.Part(step.Offset, spec.ByteSize);
                    length = v9text::IsShort(spec, spec.ByteSize)
                                 ? v9text::WriteShortField(out, spec, field, spec.ByteSize, clock)
                                 : v9text::WriteLongField(out, spec, field, spec.ByteSize);
                    break;
                }
            }
            out = next(out + length, length, i);
        }
        return out;
    }

    template <bool Variable, typename TNext>
    char* WriteFields(const TBigEndianReader& record, v9text::TClock clock, char* out,
                      TNext& next) const {
        std::size_t offset = 0;
        std::size_t i = 0;
        for (const TNetFlowV9TemplateField& spec : FTemplate.Fields()) {
            const std::size_t size =
                Variable && spec.Variable ? v9text::VariableSize(record, offset) : spec.ByteSize;
            const TBigEndianReader field = record.Part(offset, size);
            offset += size;
            const std::size_t length = v9text::IsShort(spec, size)
                                           ? v9text::WriteShortField(out, spec, field, size, clock)
                                           : v9text::WriteLongField(out, spec, field, size);
            out = next(out + length, length, i++);
        }
        return out;
    }

    TBigEndianReader Record(int idx) const;
    void TallyFixed(TTrafficTally& tally, int bytesAt, int srcAt, int dstAt) const;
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
    bool FWithoutRows = true;
};

}  // namespace tallowmere
