#include "decoding/TV9DataFlowSplitter.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "decoding/ValueFormats.h"

namespace tallowmere {
namespace {

// Writes the text of a field whose text fits a string's inline storage (at most 15
// characters) into out; returns its length.
std::size_t WriteShortField(char* out, const TNetFlowV9TemplateField& spec,
                            const TBigEndianReader& field, std::uint32_t baseTime) {
    switch (spec.Presentation) {
        case TV9Presentation::vpDecimal:
            return WriteDecimalTo(out, field.UInt(0, spec.ByteSize));
        case TV9Presentation::vpIPv4:
            return WriteIPv4To(out, field.U32(0));
        case TV9Presentation::vpTimestamp:
            return WriteTimestampTo(out, baseTime + field.U32(0) / 1000);
        default:  // hexadecimal of at most 7 bytes
            return WriteHexTo(out, field.Bytes());
    }
}

// The same text written over value, its storage reused.
void SetShortField(std::string& value, const TNetFlowV9TemplateField& spec,
                   const TBigEndianReader& field, std::uint32_t baseTime) {
    switch (spec.Presentation) {
        case TV9Presentation::vpDecimal:
            SetDecimal(value, static_cast<std::uint32_t>(field.UInt(0, spec.ByteSize)));
            return;
        case TV9Presentation::vpIPv4:
            SetIPv4(value, field.U32(0));
            return;
        case TV9Presentation::vpTimestamp:
            SetTimestamp(value, baseTime + field.U32(0) / 1000);
            return;
        default:  // hexadecimal of at most 7 bytes
            SetHex(value, field.Bytes());
            return;
    }
}

bool IsShort(const TNetFlowV9TemplateField& spec) {
    switch (spec.Presentation) {
        case TV9Presentation::vpDecimal:
            return spec.ByteSize <= 4;  // up to 10 digits
        case TV9Presentation::vpIPv4:
        case TV9Presentation::vpTimestamp:
            return true;
        case TV9Presentation::vpHex:
            return spec.ByteSize <= 7;
        default:
            return false;
    }
}

// The text of a field that may not fit a string's inline storage, written over value (whatever
// it held; its storage is reused). field holds exactly the field's own bytes: presentations that
// read a fixed number of bytes see zeros past a field shorter than that, never the next field.
void WriteLongField(std::string& value, const TNetFlowV9TemplateField& spec,
                    const TBigEndianReader& field) {
    switch (spec.Presentation) {
        case TV9Presentation::vpText: {
            const auto bytes = field.Bytes();
            if (bytes.empty()) {
                value.clear();
                return;
            }
            const auto* end =
                static_cast<const std::uint8_t*>(std::memchr(bytes.data(), 0, bytes.size()));
            const std::size_t n = end ? static_cast<std::size_t>(end - bytes.data()) : bytes.size();
            value.assign(reinterpret_cast<const char*>(bytes.data()), n);
            return;
        }
        case TV9Presentation::vpDecimal: {
            char text[20];
            value.assign(text, WriteDecimalTo(text, field.UInt(0, spec.ByteSize)));
            return;
        }
        case TV9Presentation::vpIPv6: {
            std::array<std::uint8_t, 16> address;
            field.Copy(0, address);
            value.clear();
            AppendIPv6Groups(value, address);
            return;
        }
        case TV9Presentation::vpMac: {
            std::array<std::uint8_t, 6> address;
            field.Copy(0, address);
            value.clear();
            AppendMac(value, address);
            return;
        }
        case TV9Presentation::vpEnum: {
            const std::size_t size = spec.ByteSize;
            const auto number = static_cast<std::uint32_t>(size > 4 ? field.UInt(size - 4, 4)
                                                                    : field.UInt(0, size));
            value = V9EnumText(spec.FieldType, number);
            return;
        }
        default:  // hexadecimal of 8 bytes or more
            value.clear();
            AppendHex(value, field.Bytes());
            return;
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
    row.reserve(row.size() + FTemplate.Fields().size());
    std::size_t offset = 0;
    for (const TNetFlowV9TemplateField& spec : FTemplate.Fields()) {
        const TBigEndianReader field = record.Part(offset, spec.ByteSize);
        if (IsShort(spec)) {
            char text[16];
            row.emplace_back(text, WriteShortField(text, spec, field, FBaseTime));
        } else {
            WriteLongField(row.emplace_back(), spec, field);
        }
        offset += spec.ByteSize;
    }
    return true;
}

bool TV9DataFlowSplitter::FillData(int idx, TRow& row) const {
    if (idx < 0 || idx >= FCount) return false;
    const TBigEndianReader record = Record(idx);
    row.resize(FTemplate.Fields().size());
    std::string* value = row.data();
    std::size_t offset = 0;
    for (const TNetFlowV9TemplateField& spec : FTemplate.Fields()) {
        const TBigEndianReader field = record.Part(offset, spec.ByteSize);
        if (IsShort(spec)) {
            SetShortField(*value, spec, field, FBaseTime);
        } else {
            WriteLongField(*value, spec, field);
        }
        ++value;
        offset += spec.ByteSize;
    }
    return true;
}

}  // namespace tallowmere
