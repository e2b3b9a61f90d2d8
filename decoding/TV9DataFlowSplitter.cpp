#include "decoding/TV9DataFlowSplitter.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "decoding/ValueFormats.h"

namespace tallowmere {
namespace {

// One field's text. field holds exactly the field's own bytes: presentations that read a fixed
// number of bytes see zeros past a field shorter than that, never the next field.
void AppendField(std::string& out, const TNetFlowV9TemplateField& spec,
                 const TBigEndianReader& field, std::uint32_t baseTime) {
    switch (spec.Presentation) {
        case TV9Presentation::vpText: {
            const auto bytes = field.Bytes();
            const auto* end = static_cast<const std::uint8_t*>(
                std::memchr(bytes.data(), 0, bytes.size()));
            const std::size_t n = end ? static_cast<std::size_t>(end - bytes.data()) : bytes.size();
            out.append(reinterpret_cast<const char*>(bytes.data()), n);
            break;
        }
        case TV9Presentation::vpDecimal:
            AppendDecimal(out, field.UInt(0, spec.ByteSize));
            break;
        case TV9Presentation::vpHex:
            AppendHex(out, field.Bytes());
            break;
        case TV9Presentation::vpIPv4:
            AppendIPv4(out, field.U32(0));
            break;
        case TV9Presentation::vpIPv6: {
            std::array<std::uint8_t, 16> address;
            field.Copy(0, address);
            AppendIPv6Groups(out, address);
            break;
        }
        case TV9Presentation::vpTimestamp:
            AppendTimestamp(out, baseTime + field.U32(0) / 1000);
            break;
        case TV9Presentation::vpMac: {
            std::array<std::uint8_t, 6> address;
            field.Copy(0, address);
            AppendMac(out, address);
            break;
        }
        case TV9Presentation::vpEnum: {
            const std::size_t size = spec.ByteSize;
            const auto value = static_cast<std::uint32_t>(
                size > 4 ? field.UInt(size - 4, 4) : field.UInt(0, size));
            out.append(V9EnumText(spec.FieldType, value));
            break;
        }
    }
}

}  // namespace

TV9DataFlowSplitter::TV9DataFlowSplitter(const TV9Flowset& flowset,
                                         const TNetFlowV9Template& tpl, std::uint32_t baseTime)
    : FRecords(flowset.Bytes.Part(4, flowset.Bytes.Size())),
      FTemplate(tpl),
      FBaseTime(baseTime),
      FRecordSize(tpl.TotalFldSize()) {
    // flowset.Bytes ends at the flowset's length or at the last byte received, whichever comes
    // first, so a truncated datagram yields only the records it really holds.
    if (FRecordSize > 0)
        FCount = static_cast<int>(
            std::min<std::size_t>(MaxRecords, FRecords.Size() / FRecordSize));
}

TRow TV9DataFlowSplitter::GetData(int idx) const {
    TRow row;
    AppendData(idx, row);
    return row;
}

bool TV9DataFlowSplitter::AppendData(int idx, TRow& row) const {
    if (idx < 0 || idx >= FCount) return false;
    const TBigEndianReader record =
        FRecords.Part(static_cast<std::size_t>(idx) * FRecordSize, FRecordSize);
    row.reserve(row.size() + FTemplate.Fields().size());
    std::size_t offset = 0;
    for (const TNetFlowV9TemplateField& spec : FTemplate.Fields()) {
        AppendField(row.emplace_back(), spec, record.Part(offset, spec.ByteSize), FBaseTime);
        offset += spec.ByteSize;
    }
    return true;
}

}  // namespace tallowmere
