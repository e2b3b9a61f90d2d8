#include "decoding/sflow/TSFlowSampleRun.h"

#include <algorithm>
#include <array>

#include "decoding/ValueFormats.h"
#include "decoding/sflow/SFlowPacketHeader.h"
#include "decoding/sflow/TSFlowFlowValues.h"

namespace tallowmere {

namespace {

constexpr std::uint32_t AddressV4 = 1;
constexpr std::uint32_t AddressV6 = 2;
constexpr std::uint32_t AsSet = 1;

const std::uint8_t* At(const TBigEndianReader& r, std::size_t offset) {
    return r.Bytes().data() + offset;
}

// The longest text of a number or address a column holds (an IPv6 address: 39).
constexpr std::size_t Longest = 40;

// Writes one number or address as its field presents it; returns its length.
inline std::size_t WriteValueTo(char* out, const TSFlowField& field, std::uint64_t number,
                                const std::uint8_t* bytes) {
    switch (field.Presentation) {
        case TV9Presentation::vpIPv4:
            return WriteIPv4To(out, static_cast<std::uint32_t>(number));
        case TV9Presentation::vpIPv6:
            return WriteIPv6GroupsTo(out, std::span<const std::uint8_t, 16>(bytes, 16));
        case TV9Presentation::vpMac:
            return WriteMacTo(out, std::span<const std::uint8_t, 6>(bytes, 6));
        case TV9Presentation::vpHex: {
            // As many digits as the field is wide, two per byte, as V9 shows its field.
            std::array<std::uint8_t, 8> be{};
            const std::size_t size = std::min<std::size_t>(field.Width / 2, be.size());
            for (std::size_t i = 0; i < size; ++i)
                be[size - 1 - i] = static_cast<std::uint8_t>(number >> (8 * i));
            return WriteHexTo(out, std::span(be.data(), size));
        }
        default:
            return WriteDecimalTo(out, number);
    }
}

// A row's values written in place, one after another, into room made once for all of them: a
// value's writer may store up to WriteSlack bytes past its text, which the row's spare bytes
// hold after the last one.
class TRowWriter {
  public:
    TRowWriter(TRow& row, std::size_t count, std::size_t texts)
        : FRow(row), FRoom(row.MakeRoom(count, count * Longest + texts)) {
        static_assert(TRow::ReadSlack >= WriteSlack);
    }
    ~TRowWriter() { FRow.CommitValues(FIndex, FLength); }
    TRowWriter(const TRowWriter&) = delete;
    TRowWriter& operator=(const TRowWriter&) = delete;

    void Text(std::string_view text) {
        std::copy(text.begin(), text.end(), FRoom.Text + FLength);
        End(text.size());
    }
    void Empty() { End(0); }
    void Value(const TSFlowField& field, std::uint64_t number, const std::uint8_t* bytes) {
        End(WriteValueTo(FRoom.Text + FLength, field, number, bytes));
    }

  private:
    void End(std::size_t length) {
        FLength += length;
        FRoom.Ends[FIndex++] = FRoom.Base + static_cast<std::uint32_t>(FLength);
    }

    TRow& FRow;
    const TRow::TRoom FRoom;
    std::size_t FIndex = 0;
    std::size_t FLength = 0;
};

// An address of the sFlow form (type, then 4 or 16 bytes) at offset of the record: the IPv4 or
// the IPv6 field set; returns where the record goes on, 0 when the address does not fit.
std::size_t ReadAddress(const TBigEndianReader& r, std::size_t offset, TSFlowFlowField v4,
                        TSFlowFlowField v6, TSFlowFlowValues& values) {
    const std::uint32_t type = r.U32(offset);
    if (type == AddressV4) {
        if (!r.Holds(offset + 4, 4)) return 0;
        values.SetNumber(v4, r.U32(offset + 4));
        return offset + 8;
    }
    if (type == AddressV6) {
        if (!r.Holds(offset + 4, 16)) return 0;
        values.SetBytes(v6, At(r, offset + 4));
        return offset + 20;
    }
    return r.Holds(offset, 4) ? offset + 4 : 0;
}

void DecodeSampledIpv4(const TBigEndianReader& r, TSFlowFlowValues& values) {
    if (!r.Holds(0, 32)) return;
    values.SetNumber(sfIpVersion, 4);
    values.SetNumber(sfIpLength, r.U32(0));
    values.SetNumber(sfProtocol, r.U32(4) & 0xFF);
    values.SetNumber(sfIpv4SrcAddr, r.U32(8));
    values.SetNumber(sfIpv4DstAddr, r.U32(12));
    values.SetNumber(sfL4SrcPort, r.U32(16) & 0xFFFF);
    values.SetNumber(sfL4DstPort, r.U32(20) & 0xFFFF);
    values.SetNumber(sfTcpFlags, r.U32(24) & 0xFF);
    values.SetNumber(sfSrcTos, r.U32(28) & 0xFF);
}

void DecodeSampledIpv6(const TBigEndianReader& r, TSFlowFlowValues& values) {
    if (!r.Holds(0, 56)) return;
    values.SetNumber(sfIpVersion, 6);
    values.SetNumber(sfIpLength, r.U32(0));
    values.SetNumber(sfProtocol, r.U32(4) & 0xFF);
    values.SetBytes(sfIpv6SrcAddr, At(r, 8));
    values.SetBytes(sfIpv6DstAddr, At(r, 24));
    values.SetNumber(sfL4SrcPort, r.U32(40) & 0xFFFF);
    values.SetNumber(sfL4DstPort, r.U32(44) & 0xFFFF);
    values.SetNumber(sfTcpFlags, r.U32(48) & 0xFF);
    values.SetNumber(sfSrcTos, r.U32(52) & 0xFF);
}

void DecodeExtendedSwitch(const TBigEndianReader& r, TSFlowFlowValues& values) {
    if (!r.Holds(0, 16)) return;
    values.SetNumber(sfSrcVlan, r.U32(0));
    values.SetNumber(sfSrcPriority, r.U32(4));
    values.SetNumber(sfDstVlan, r.U32(8));
    values.SetNumber(sfDstPriority, r.U32(12));
}

void DecodeExtendedRouter(const TBigEndianReader& r, TSFlowFlowValues& values) {
    const std::size_t p = ReadAddress(r, 0, sfIpv4NextHop, sfIpv6NextHop, values);
    if (p == 0 || !r.Holds(p, 8)) return;
    values.SetNumber(sfSrcMask, r.U32(p) & 0xFF);
    values.SetNumber(sfDstMask, r.U32(p + 4) & 0xFF);
}

// The AS path as text: the ASes of a sequence separated by blanks, a set in braces.
void DecodeExtendedGateway(const TBigEndianReader& r, TSFlowFlowValues& values) {
    std::size_t p = ReadAddress(r, 0, sfBgpIpv4NextHop, sfBgpIpv6NextHop, values);
    if (p == 0 || !r.Holds(p, 16)) return;
    values.SetNumber(sfRouterAs, r.U32(p));
    values.SetNumber(sfSrcAs, r.U32(p + 4));
    values.SetNumber(sfSrcPeerAs, r.U32(p + 8));
    const std::uint32_t segments = r.U32(p + 12);
    p += 16;
    std::string path;
    std::uint32_t last = 0;
    bool any = false;
    for (std::uint32_t s = 0; s < segments; ++s) {
        if (!r.Holds(p, 8)) return;
        const std::uint32_t type = r.U32(p);
        const std::uint32_t count = r.U32(p + 4);
        p += 8;
        if (count > (r.Size() - p) / 4) return;
        if (!path.empty()) path += ' ';
        if (type == AsSet) path += '{';
        for (std::uint32_t k = 0; k < count; ++k, p += 4) {
            if (k > 0) path += type == AsSet ? ',' : ' ';
            last = r.U32(p);
            AppendDecimal(path, last);
            any = true;
        }
        if (type == AsSet) path += '}';
    }
    values.SetText(sfDstAsPath, std::move(path));
    if (any) values.SetNumber(sfDstAs, last);
    if (!r.Holds(p, 4)) return;
    const std::uint32_t communities = r.U32(p);
    p += 4;
    if (communities > (r.Size() - p) / 4) return;
    std::string text;
    for (std::uint32_t k = 0; k < communities; ++k, p += 4) {
        if (k > 0) text += ' ';
        const std::uint32_t community = r.U32(p);
        AppendDecimal(text, community >> 16);
        text += ':';
        AppendDecimal(text, community & 0xFFFF);
    }
    values.SetText(sfCommunities, std::move(text));
    if (r.Holds(p, 4)) values.SetNumber(sfLocalPref, r.U32(p));
}

void DecodeFlowRecord(const TBigEndianReader& datagram, const TSFlowRecord& record,
                      TSFlowFlowValues& values) {
    const TBigEndianReader r = datagram.Part(record.Offset, record.Length);
    switch (record.Format) {
        case sfrSampledHeader: {
            if (!r.Holds(0, 16)) return;
            const std::uint32_t protocol = r.U32(0);
            values.SetNumber(sfHeaderProtocol, protocol);
            values.SetNumber(sfInBytes, r.U32(4));
            values.SetNumber(sfStrippedBytes, r.U32(8));
            values.SetNumber(sfHeaderLength, r.U32(12));
            // A header longer than its record is read as far as the record goes.
            DecodeSampledHeader(r.Part(16, r.U32(12)), protocol, values);
            return;
        }
        case sfrSampledIpv4:
            DecodeSampledIpv4(r, values);
            return;
        case sfrSampledIpv6:
            DecodeSampledIpv6(r, values);
            return;
        case sfrExtendedSwitch:
            DecodeExtendedSwitch(r, values);
            return;
        case sfrExtendedRouter:
            DecodeExtendedRouter(r, values);
            return;
        case sfrExtendedGateway:
            DecodeExtendedGateway(r, values);
            return;
        default:
            return;
    }
}

// The columns that every row fills (the datagram's and the sample's) carry the form of their
// values, 32-bit numbers but the agent's address; those that a sample's records may leave empty
// are text, since an empty value is no number or address.
THeaderList HeaderOf(std::span<const TSFlowField> fields, std::size_t alwaysFilled) {
    THeaderList list;
    list.reserve(fields.size());
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const TSFlowField& f = fields[i];
        const bool typed =
            (i < alwaysFilled || i == sfInPkts) && f.Presentation == TV9Presentation::vpDecimal;
        list.push_back({f.Name, f.Width, typed ? TFieldKind::fkDecimal : TFieldKind::fkText,
                        static_cast<std::uint8_t>(typed ? 4 : 0)});
    }
    return list;
}

}  // namespace

TSFlowSampleRun::TSFlowSampleRun(std::span<const std::uint8_t> buffer, std::size_t dataSize,
                                 const TSFlowCounterLayout* layout)
    : FDatagram(buffer, dataSize), FLayout(layout) {
    const TSFlowDatagram datagram(buffer, dataSize);
    FAgent = datagram.AgentAddress();
    FSubAgent = datagram.SubAgentId();
    FSequence = datagram.Sequence();
    FUptime = datagram.Uptime();
}

THeaderList TSFlowSampleRun::FlowFields() {
    // In a flow sample's row the fields before the header record's are always filled.
    return HeaderOf(SFlowFlowFields, sfHeaderProtocol);
}

THeaderList TSFlowSampleRun::CounterFields(const TSFlowCounterLayout& layout) {
    THeaderList list = HeaderOf(SFlowCounterSampleFields, scCounterFieldCount);
    // A counter is empty only in a record cut short, which a typed column takes as malformed.
    for (const TSFlowCounter& c : layout.Counters)
        list.push_back({c.Name, c.Bytes == 8 ? 20 : 10, TFieldKind::fkDecimal, c.Bytes});
    return list;
}

THeaderList TSFlowSampleRun::Fields() const {
    return FLayout ? CounterFields(*FLayout) : FlowFields();
}

std::optional<TRow> TSFlowSampleRun::GetRow(int idx) const {
    TRow row;
    if (!FillRow(idx, row)) return std::nullopt;
    return row;
}

bool TSFlowSampleRun::FillRow(int idx, TRow& row) const {
    if (idx < 0 || idx >= Count()) return false;
    row.clear();
    const TItem& item = FItems[static_cast<std::size_t>(idx)];
    if (FLayout) {
        FillCounters(item, row);
    } else {
        FillFlow(item, row);
    }
    return true;
}

void TSFlowSampleRun::FillFlow(const TItem& item, TRow& row) const {
    TSFlowSampleHead head;
    TSFlowFlowValues values;
    if (TSFlowDatagram::ReadSampleHead(FDatagram, item.Sample, head)) {
        values.SetNumber(sfSampleSequence, head.Sequence);
        values.SetNumber(sfSourceIdType, head.SourceIdType);
        values.SetNumber(sfSourceIdIndex, head.SourceIdIndex);
        values.SetNumber(sfSamplingInterval, head.SamplingRate);
        values.SetNumber(sfSamplePool, head.SamplePool);
        values.SetNumber(sfDrops, head.Drops);
        values.SetNumber(sfInputFormat, head.InputFormat);
        values.SetNumber(sfInputSnmp, head.Input);
        values.SetNumber(sfOutputFormat, head.OutputFormat);
        values.SetNumber(sfOutputSnmp, head.Output);
        values.SetNumber(sfInPkts, 1);
        TSFlowDatagram::ForEachRecord(
            FDatagram, item.Sample, head,
            [&](const TSFlowRecord& record) { DecodeFlowRecord(FDatagram, record, values); });
    }
    // The switch's own VLAN of the frame where it tells one, else the frame's outer tag.
    if (!values.IsSet(sfSrcVlan) && values.IsSet(sfVlanId))
        values.SetNumber(sfSrcVlan, values[sfVlanId].Number);
    TRowWriter out(
        row, sfFlowFieldCount,
        FAgent.size() + values.Text(sfDstAsPath).size() + values.Text(sfCommunities).size());
    out.Text(FAgent);
    out.Value(SFlowFlowFields[sfSubAgentId], FSubAgent, nullptr);
    out.Value(SFlowFlowFields[sfDatagramSequence], FSequence, nullptr);
    out.Value(SFlowFlowFields[sfAgentUptime], FUptime, nullptr);
    for (std::size_t i = sfSampleSequence; i < sfFlowFieldCount; ++i) {
        if (!values.IsSet(i)) {
            out.Empty();
        } else if (SFlowFlowFields[i].Presentation == TV9Presentation::vpText) {
            out.Text(values.Text(i));
        } else {
            out.Value(SFlowFlowFields[i], values[i].Number, values[i].Bytes);
        }
    }
}

void TSFlowSampleRun::FillCounters(const TItem& item, TRow& row) const {
    TSFlowSampleHead head;
    const bool known = TSFlowDatagram::ReadSampleHead(FDatagram, item.Sample, head);
    TRowWriter out(row, scCounterFieldCount + FLayout->Counters.size(), FAgent.size());
    out.Text(FAgent);
    out.Value(SFlowCounterSampleFields[scSubAgentId], FSubAgent, nullptr);
    out.Value(SFlowCounterSampleFields[scDatagramSequence], FSequence, nullptr);
    out.Value(SFlowCounterSampleFields[scAgentUptime], FUptime, nullptr);
    out.Value(SFlowCounterSampleFields[scSampleSequence], head.Sequence, nullptr);
    out.Value(SFlowCounterSampleFields[scSourceIdType], head.SourceIdType, nullptr);
    out.Value(SFlowCounterSampleFields[scSourceIdIndex], head.SourceIdIndex, nullptr);
    // A record shorter than its format yields the counters it holds whole.
    const TBigEndianReader r = FDatagram.Part(item.Record, item.RecordLength);
    const TSFlowField number{"", 20, TV9Presentation::vpDecimal};
    for (const TSFlowCounter& c : FLayout->Counters) {
        if (!known || !r.Holds(c.Offset, c.Bytes)) {
            out.Empty();
        } else {
            out.Value(number, c.Bytes == 8 ? r.UInt(c.Offset, 8) : r.U32(c.Offset), nullptr);
        }
    }
}

}  // namespace tallowmere
