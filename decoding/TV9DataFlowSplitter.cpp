#include "decoding/TV9DataFlowSplitter.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "decoding/ValueFormats.h"

namespace tallowmere {
namespace {

// The longest text of a field that IsShort: ten digits, a dotted address, a timestamp or the
// hexadecimal of seven bytes.
constexpr std::size_t MaxShortLength = 15;

bool IsShort(const TNetFlowV9TemplateField& spec) {
    switch (spec.Presentation) {
        case TV9Presentation::vpDecimal:
            return spec.ByteSize <= 4;
        case TV9Presentation::vpIPv4:
        case TV9Presentation::vpTimestamp:
            return true;
        case TV9Presentation::vpHex:
            return spec.ByteSize <= 7;
        default:
            return false;
    }
}

// Writes the text of a field that IsShort at out; returns its length.
std::size_t WriteShortField(char* out, const TNetFlowV9TemplateField& spec,
                            const TBigEndianReader& field, std::uint32_t baseTime) {
    switch (spec.Presentation) {
        case TV9Presentation::vpDecimal:
            switch (spec.ByteSize) {  // the common sizes read in one go
                case 1:
                    return WriteByteDecimalTo(out, field.U8(0));
                case 2:
                    return WriteDecimalTo(out, field.U16(0));
                case 4:
                    return WriteDecimalTo(out, field.U32(0));
                default:
                    return WriteDecimalTo(out, field.UInt(0, spec.ByteSize));
            }
        case TV9Presentation::vpIPv4:
            return WriteIPv4To(out, field.U32(0));
        case TV9Presentation::vpTimestamp:
            return WriteTimestampTo(out, baseTime + field.U32(0) / 1000);
        default:  // hexadecimal of at most 7 bytes
            return WriteHexTo(out, field.Bytes());
    }
}

// Appends the text of any other field to row. field holds exactly the field's own bytes:
// presentations that read a fixed number of bytes see zeros past a field shorter than that,
// never the next field.
void AppendLongField(TRow& row, const TNetFlowV9TemplateField& spec,
                     const TBigEndianReader& field) {
    switch (spec.Presentation) {
        case TV9Presentation::vpText: {
            const auto bytes = field.Bytes();
            const auto* text = reinterpret_cast<const char*>(bytes.data());
            const void* nul = bytes.empty() ? nullptr : std::memchr(text, 0, bytes.size());
            const std::size_t n =
                nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - text) : bytes.size();
            row.push_back(std::string_view(text, n));
            return;
        }
        case TV9Presentation::vpDecimal:
            row.Commit(WriteDecimalTo(row.Extend(20), field.UInt(0, spec.ByteSize)));
            return;
        case TV9Presentation::vpIPv6: {
            std::array<std::uint8_t, 16> address;
            field.Copy(0, address);
            row.Commit(WriteIPv6GroupsTo(row.Extend(39), address));
            return;
        }
        case TV9Presentation::vpMac: {
            std::array<std::uint8_t, 6> address;
            field.Copy(0, address);
            row.Commit(WriteMacTo(row.Extend(17), address));
            return;
        }
        case TV9Presentation::vpEnum: {
            const std::size_t size = spec.ByteSize;
            const auto number = static_cast<std::uint32_t>(size > 4 ? field.UInt(size - 4, 4)
                                                                    : field.UInt(0, size));
            row.push_back(V9EnumText(spec.FieldType, number));
            return;
        }
        default: {  // hexadecimal of 8 bytes or more
            const auto bytes = field.Bytes();
            row.Commit(WriteHexTo(row.Extend(2 * bytes.size()), bytes));
            return;
        }
    }
}

}  // namespace

TV9DataFlowSplitter::TV9DataFlowSplitter(const TV9Flowset& flowset, const TNetFlowV9Template& tpl,
                                         std::uint32_t baseTime)
    : FRecords(flowset.Bytes.Part(4, flowset.Bytes.Size())),
      FTemplate(tpl),
      FBaseTime(baseTime),
      FRecordSize(tpl.TotalFldSize()) {
    // flowset.Bytes ends at the flowset's length or at the last byte received, whichever comes
    // first, so a truncated datagram yields only the records it really holds.
    if (FRecordSize > 0)
        FCount = static_cast<int>(std::min<std::size_t>(MaxRecords, FRecords.Size() / FRecordSize));
}

TRow TV9DataFlowSplitter::GetData(int idx) const {
    TRow row;
    AppendData(idx, row);
    return row;
}

TBigEndianReader TV9DataFlowSplitter::Record(int idx) const {
    return FRecords.Part(static_cast<std::size_t>(idx) * FRecordSize, FRecordSize);
}

bool TV9DataFlowSplitter::AppendData(int idx, TRow& row) const {
    if (idx < 0 || idx >= FCount) return false;
    const TBigEndianReader record = Record(idx);
    // Short values are made in a buffer of this call's own, which no store through a char
    // pointer can be taken to alias, and go into the row a run at a time; long ones, rare, go
    // straight into the row.
    constexpr std::size_t RunValues = 64;
    char text[RunValues * MaxShortLength + WriteSlack];
    std::uint32_t ends[RunValues];
    std::size_t length = 0, count = 0;
    const auto flush = [&] {
        row.AppendValues(std::string_view(text, length), std::span(ends, count));
        length = count = 0;
    };
    std::size_t offset = 0;
    for (const TNetFlowV9TemplateField& spec : FTemplate.Fields()) {
        const TBigEndianReader field = record.Part(offset, spec.ByteSize);
        offset += spec.ByteSize;
        if (IsShort(spec)) {
            length += WriteShortField(text + length, spec, field, FBaseTime);
            ends[count] = static_cast<std::uint32_t>(length);
            if (++count == RunValues) flush();
        } else {
            if (count > 0) flush();
            AppendLongField(row, spec, field);
        }
    }
    if (count > 0) flush();
    return true;
}

bool TV9DataFlowSplitter::FillData(int idx, TRow& row) const {
    if (idx < 0 || idx >= FCount) return false;
    row.clear();
    return AppendData(idx, row);
}

}  // namespace tallowmere
