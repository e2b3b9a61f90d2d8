#include "decoding/templates/TV9DataFlowSplitter.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <string_view>

#include "decoding/ValueFormats.h"

namespace tallowmere {

void TV9DataFlowSplitter::AppendLines(const TLineStyle& style, TLineBatch& lines, int first,
                                      int count) const {
    AppendRecordLines(style, lines, *this, first, count);
}

void TV9DataFlowSplitter::AppendLines(const TLineStyle& style, TLineBatch& lines, int first,
                                      int count, TLineTail& tail) const {
    AppendRecordLines(style, lines, *this, first, count, tail);
}

namespace v9text {

// Seconds from 1900, where NTP times count from, to 1970.
constexpr std::uint32_t NtpToUnix = 2208988800U;

[[gnu::noinline]] std::size_t WriteIpfixTime(char* out, TV9Presentation presentation,
                                             const TBigEndianReader& field, std::size_t size,
                                             TClock clock) {
    switch (presentation) {
        case TV9Presentation::vpSeconds:
            return WriteTimestampTo(out, static_cast<std::uint32_t>(field.UInt(0, size)));
        case TV9Presentation::vpMilliseconds:
            return WriteTimestampTo(out, static_cast<std::uint32_t>(field.UInt(0, size) / 1000));
        case TV9Presentation::vpNtpTime:
            return WriteTimestampTo(out, field.U32(0) - NtpToUnix);
        default:  // an uptime; without the init time it says nothing about the time of day
            if (!clock.HasSystemInit) return 0;
            return WriteTimestampTo(
                out, static_cast<std::uint32_t>((clock.SystemInitMs + field.U32(0)) / 1000));
    }
}

int MillisecondsOf(TV9Presentation presentation, const TBigEndianReader& field, std::size_t size,
                   TClock clock) {
    switch (presentation) {
        case TV9Presentation::vpTimestamp:
            return static_cast<int>(field.U32(0) % 1000);
        case TV9Presentation::vpMilliseconds:
            return static_cast<int>(field.UInt(0, size) % 1000);
        case TV9Presentation::vpNtpTime:  // the fraction of a second, in units of 2^-32 s
            return static_cast<int>(std::uint64_t{field.U32(4)} * 1000 >> 32);
        case TV9Presentation::vpSysUpTime:
            if (!clock.HasSystemInit) return -1;
            return static_cast<int>((clock.SystemInitMs + field.U32(0)) % 1000);
        default:
            return 0;
    }
}

std::size_t WriteLongField(char* out, const TNetFlowV9TemplateField& spec,
                           const TBigEndianReader& field, std::size_t size) {
    switch (spec.Presentation) {
        case TV9Presentation::vpDecimal:
            return WriteDecimalTo(out, field.UInt(0, size));
        case TV9Presentation::vpIPv6: {
            std::array<std::uint8_t, 16> address;
            field.Copy(0, address);
            return WriteIPv6GroupsTo(out, address);
        }
        case TV9Presentation::vpMac: {
            std::array<std::uint8_t, 6> address;
            field.Copy(0, address);
            return WriteMacTo(out, address);
        }
        case TV9Presentation::vpEnum: {
            const auto number = static_cast<std::uint32_t>(size > 4 ? field.UInt(size - 4, 4)
                                                                    : field.UInt(0, size));
            const std::string_view text = V9EnumText(spec.FieldType, number);
            std::copy(text.begin(), text.end(), out);
            return text.size();
        }
        default:  // hexadecimal of 8 bytes or more
            return WriteHexTo(out, field.Bytes());
    }
}

}  // namespace v9text

namespace {

using namespace v9text;

// Appends the text of any other field to row.
void AppendLongField(TRow& row, const TNetFlowV9TemplateField& spec, const TBigEndianReader& field,
                     std::size_t size) {
    if (spec.Presentation == TV9Presentation::vpText) {
        const auto bytes = field.Bytes();
        const auto* text = reinterpret_cast<const char*>(bytes.data());
        const void* nul = bytes.empty() ? nullptr : std::memchr(text, 0, bytes.size());
        const std::size_t n =
            nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - text) : bytes.size();
        row.push_back(std::string_view(text, n));
        return;
    }
    row.Commit(WriteLongField(row.Extend(MaxLongLength(size)), spec, field, size));
}

}  // namespace

TV9DataFlowSplitter::TV9DataFlowSplitter(const TV9Flowset& flowset, const TNetFlowV9Template& tpl,
                                         std::uint32_t baseTime,
                                         std::optional<std::uint64_t> systemInitMs)
    : FRecords(flowset.Bytes.Part(4, flowset.Bytes.Size())),
      FTemplate(tpl),
      FBaseTime(baseTime),
      FSystemInitMs(systemInitMs),
      FRecordSize(tpl.TotalFldSize()) {
    for (const TNetFlowV9TemplateField& spec : tpl.Fields())
        if (spec.Presentation == TV9Presentation::vpText) FWithoutRows = false;
    // flowset.Bytes ends at the flowset's length or at the last byte received, whichever comes
    // first, so a truncated datagram yields only the records it really holds.
    if (tpl.HasVariableFields()) {
        FindVariableRecords(flowset.FlowsetID);
    } else if (FRecordSize > 0) {
        FCount = static_cast<int>(std::min<std::size_t>(MaxRecords, FRecords.Size() / FRecordSize));
    }
}

// Records of variable length are found one after the other. Fewer bytes left than the shortest
// record are padding; a record whose fields run past the set ends the walk, and is reported.
void TV9DataFlowSplitter::FindVariableRecords(std::uint16_t setId) {
    std::size_t at = 0;
    FOffsets.push_back(0);
    while (FOffsets.size() <= MaxRecords && at + FRecordSize <= FRecords.Size()) {
        std::size_t end = at;
        for (const TNetFlowV9TemplateField& spec : FTemplate.Fields()) {
            const std::size_t size = spec.Variable ? VariableSize(FRecords, end) : spec.ByteSize;
            end += size;
            if (end > FRecords.Size()) {
                FProblem = "Data set " + std::to_string(setId) + ": a field of record " +
                           std::to_string(FOffsets.size()) +
                           " runs past the end of the set; the rest of the set is dropped";
                FCount = static_cast<int>(FOffsets.size() - 1);
                return;
            }
        }
        FOffsets.push_back(static_cast<std::uint32_t>(end));
        at = end;
    }
    FCount = static_cast<int>(FOffsets.size() - 1);
}

TRow TV9DataFlowSplitter::GetData(int idx) const {
    TRow row;
    AppendData(idx, row);
    return row;
}

TBigEndianReader TV9DataFlowSplitter::Record(int idx) const {
    if (!FOffsets.empty()) {
        const auto i = static_cast<std::size_t>(idx);
        return FRecords.Part(FOffsets[i], FOffsets[i + 1] - FOffsets[i]);
    }
    return FRecords.Part(static_cast<std::size_t>(idx) * FRecordSize, FRecordSize);
}

namespace {

// The fields of a template that the traffic page reads: their indexes, -1 where absent.
struct TTrafficFields {
    int Bytes = -1;
    int Src = -1;
    int Dst = -1;
};

constexpr std::uint16_t InBytes = 1;
constexpr std::uint16_t Ipv4Src = 8;
constexpr std::uint16_t Ipv4Dst = 12;
constexpr std::uint16_t Ipv6Src = 27;
constexpr std::uint16_t Ipv6Dst = 28;

TTrafficFields TrafficFieldsOf(const std::vector<TNetFlowV9TemplateField>& fields) {
    TTrafficFields at;
    int v6Src = -1;
    int v6Dst = -1;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const TNetFlowV9TemplateField& spec = fields[i];
        if (spec.Enterprise != 0 || spec.Variable) continue;
        const int index = static_cast<int>(i);
        if (spec.FieldType == InBytes && spec.ByteSize >= 1 && spec.ByteSize <= 8) at.Bytes = index;
        if (spec.FieldType == Ipv4Src && spec.ByteSize == 4) at.Src = index;
        if (spec.FieldType == Ipv4Dst && spec.ByteSize == 4) at.Dst = index;
        if (spec.FieldType == Ipv6Src && spec.ByteSize == 16) v6Src = index;
        if (spec.FieldType == Ipv6Dst && spec.ByteSize == 16) v6Dst = index;
    }
    if (at.Src < 0 || at.Dst < 0) {
        at.Src = v6Src;
        at.Dst = v6Dst;
    }
    if (at.Src < 0 || at.Dst < 0) at.Src = at.Dst = -1;
    return at;
}

std::uint64_t BigEndianValue(const TBigEndianReader& field) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < field.Size(); ++i) value = value << 8 | field.U8(i);
    return value;
}

}  // namespace

void TV9DataFlowSplitter::Tally(TTrafficTally& tally) const {
    if (FTemplate.IsOptions()) return;
    const TTrafficFields at = TrafficFieldsOf(FTemplate.Fields());
    if (at.Bytes < 0) return;
    if (!FTemplate.HasVariableFields()) {
        TallyFixed(tally, at.Bytes, at.Src, at.Dst);
        return;
    }
    for (int i = 0; i < FCount; ++i) {
        const std::uint64_t bytes = BigEndianValue(FieldBytes(i, at.Bytes));
        if (at.Src < 0) {
            tally.Bytes += bytes;
            continue;
        }
        const TBigEndianReader src = FieldBytes(i, at.Src);
        const TBigEndianReader dst = FieldBytes(i, at.Dst);
        if (src.Size() != dst.Size() || (src.Size() != 4 && src.Size() != 16)) {
            tally.Bytes += bytes;
            continue;
        }
        tally.Add(src.Bytes().data(), dst.Bytes().data(), src.Size(), bytes);
    }
}

// Records of one size: every field at the same offset in each.
void TV9DataFlowSplitter::TallyFixed(TTrafficTally& tally, int bytesAt, int srcAt,
                                     int dstAt) const {
    const std::vector<TNetFlowV9TemplateField>& fields = FTemplate.Fields();
    std::size_t offsets[3] = {};
    const int wanted[3] = {bytesAt, srcAt, dstAt};
    std::size_t offset = 0;
    for (std::size_t k = 0; k < fields.size(); ++k) {
        for (int w = 0; w < 3; ++w)
            if (wanted[w] == static_cast<int>(k)) offsets[w] = offset;
        offset += fields[k].ByteSize;
    }
    const std::size_t bytesSize = fields[static_cast<std::size_t>(bytesAt)].ByteSize;
    const std::size_t addressSize =
        srcAt < 0 ? 0 : fields[static_cast<std::size_t>(srcAt)].ByteSize;
    for (int i = 0; i < FCount; ++i) {
        const TBigEndianReader record = Record(i);
        if (record.Size() < FRecordSize) break;
        const std::uint64_t bytes = BigEndianValue(record.Part(offsets[0], bytesSize));
        if (addressSize == 0) {
            tally.Bytes += bytes;
            continue;
        }
        const std::uint8_t* data = record.Bytes().data();
        tally.Add(data + offsets[1], data + offsets[2], addressSize, bytes);
    }
}

TBigEndianReader TV9DataFlowSplitter::FieldBytes(int idx, int fieldIdx) const {
    if (idx < 0 || idx >= FCount || fieldIdx < 0 || fieldIdx >= FTemplate.Count()) return {};
    const TBigEndianReader record = Record(idx);
    std::size_t offset = 0;
    for (int k = 0;; ++k) {
        const TNetFlowV9TemplateField& spec = FTemplate.Fields()[static_cast<std::size_t>(k)];
        const std::size_t size = spec.Variable ? VariableSize(record, offset) : spec.ByteSize;
        if (k == fieldIdx) return record.Part(offset, size);
        offset += size;
    }
}

namespace {

// Short values are made in a buffer of this call's own, which no store through a char pointer
// can be taken to alias, and go into the row a run at a time; long ones, rare, go straight into
// the row. Templates without fields of variable length (all of V9's) take the loop without the
// length reads.
template <bool Variable>
void AppendFields(const TNetFlowV9Template& tpl, const TBigEndianReader& record, TClock clock,
                  TRow& row) {
    constexpr std::size_t RunValues = 64;
    char text[RunValues * MaxShortLength + WriteSlack];
    std::uint32_t ends[RunValues];
    std::size_t length = 0, count = 0;
    const auto flush = [&] {
        row.AppendValues(std::string_view(text, length), std::span(ends, count));
        length = count = 0;
    };
    std::size_t offset = 0;
    for (const TNetFlowV9TemplateField& spec : tpl.Fields()) {
        const std::size_t size =
            Variable && spec.Variable ? VariableSize(record, offset) : spec.ByteSize;
        const TBigEndianReader field = record.Part(offset, size);
        offset += size;
        if (IsShort(spec, size)) {
            length += WriteShortField(text + length, spec, field, size, clock);
            ends[count] = static_cast<std::uint32_t>(length);
            if (++count == RunValues) flush();
        } else {
            if (count > 0) flush();
            AppendLongField(row, spec, field, size);
        }
    }
    if (count > 0) flush();
}

}  // namespace

bool TV9DataFlowSplitter::AppendData(int idx, TRow& row) const {
    if (idx < 0 || idx >= FCount) return false;
    const TBigEndianReader record = Record(idx);
    const TClock clock{FBaseTime, FSystemInitMs.has_value(), FSystemInitMs.value_or(0)};
    if (FOffsets.empty()) {
        AppendFields<false>(FTemplate, record, clock, row);
    } else {
        AppendFields<true>(FTemplate, record, clock, row);
    }
    return true;
}

void TV9DataFlowSplitter::AppendMilliseconds(int idx, TRow& row) const {
    if (idx < 0 || idx >= FCount || !FTemplate.HasMilliseconds()) return;
    const TBigEndianReader record = Record(idx);
    const TClock clock{FBaseTime, FSystemInitMs.has_value(), FSystemInitMs.value_or(0)};
    // Room for a value of up to 3 digits per field, written in place.
    const std::size_t most = FTemplate.Fields().size();
    const TRow::TRoom room = row.MakeRoom(most, 3 * most);
    std::size_t offset = 0, length = 0, count = 0;
    const auto append = [&](int ms) {
        if (ms >= 0)
            length += detail::WriteBelow65536(room.Text + length, static_cast<std::uint32_t>(ms));
        room.Ends[count++] = room.Base + static_cast<std::uint32_t>(length);
    };
    // Records of fixed length: the times where the template says they are.
    if (FOffsets.empty()) {
        for (const TNetFlowV9Template::TTimeField& time : FTemplate.TimesWithMilliseconds())
            append(MillisecondsOf(time.Presentation, record.Part(time.Offset, time.Size), time.Size,
                                  clock));
        row.CommitValues(count, length);
        return;
    }
    for (const TNetFlowV9TemplateField& spec : FTemplate.Fields()) {
        const std::size_t size = spec.Variable ? VariableSize(record, offset) : spec.ByteSize;
        if (HasMilliseconds(spec.Presentation))
            append(MillisecondsOf(spec.Presentation, record.Part(offset, size), size, clock));
        offset += size;
    }
    row.CommitValues(count, length);
}

bool TV9DataFlowSplitter::FillData(int idx, TRow& row) const {
    if (idx < 0 || idx >= FCount) return false;
    row.clear();
    return AppendData(idx, row);
}

}  // namespace tallowmere
