#include "tools/loadgen/TIpfixEncoder.h"

#include <cstdint>
#include <string_view>

#include "tools/loadgen/TBigEndianWriter.h"
#include "tools/loadgen/ValueText.h"

namespace tallowmere::loadgen {

namespace {

constexpr std::uint32_t Enterprise = 32473;  // the number RFC 5612 sets aside for examples

// How a field's bytes become text. fMilliseconds is an absolute time, while fUptime counts
// milliseconds from the system init time and has no date without it.
enum class TForm : std::uint8_t { fDecimal, fHex, fIpv4, fIpv6, fMilliseconds, fUptime, fText };

struct TElement {
    std::uint16_t Id;
    const char* Name;
    TForm Form;
};

// The IANA elements the templates use, with the collector's names: V9's where V9 has the
// element.
constexpr TElement Elements[] = {
    {1, "IN_BYTES", TForm::fDecimal},
    {2, "IN_PKTS", TForm::fDecimal},
    {4, "PROTOCOL", TForm::fDecimal},
    {6, "TCP_FLAGS", TForm::fHex},
    {7, "L4_SRC_PORT", TForm::fDecimal},
    {8, "IPV4_SRC_ADDR", TForm::fIpv4},
    {11, "L4_DST_PORT", TForm::fDecimal},
    {12, "IPV4_DST_ADDR", TForm::fIpv4},
    {21, "LAST_SWITCHED", TForm::fUptime},
    {22, "FIRST_SWITCHED", TForm::fUptime},
    {27, "IPV6_SRC_ADDR", TForm::fIpv6},
    {28, "IPV6_DST_ADDR", TForm::fIpv6},
    {82, "IF_NAME", TForm::fText},
    {96, "APPLICATION_NAME", TForm::fText},
    {144, "exportingProcessId", TForm::fDecimal},
    {152, "flowStartMilliseconds", TForm::fMilliseconds},
    {153, "flowEndMilliseconds", TForm::fMilliseconds},
    {160, "systemInitTimeMilliseconds", TForm::fMilliseconds},
    {305, "samplingPacketInterval", TForm::fDecimal},
};

// Enterprise numbers open ID spaces of their own, so {1, 4, Enterprise} is not IN_BYTES and finds
// nothing. Callers must expect null: AddValue then prints hex, and HeaderNames builds the name
// from the numbers or leaves it empty.
const TElement* Find(const TV9FieldDef& f) {
    if (f.Enterprise != 0) return nullptr;
    for (const TElement& e : Elements)
        if (e.Id == f.Type) return &e;
    return nullptr;
}

// Names with the characters a CSV file must quote; every length of the one-byte form and, for
// the long one, the three-byte form.
constexpr std::string_view Names[] = {"eth0",       "ge-0/0/1", "wan,uplink", "say \"hi\"",
                                      "two\nlines", "",         "https"};

// Big-endian, so the bytes 01 02 give 258. Past 8 bytes the leading ones are shifted out; the
// 16-byte addresses are printed from their bytes and don't use this number.
std::uint64_t ReadUnsigned(const std::uint8_t* p, std::size_t size) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < size; ++i) v = (v << 8) | p[i];
    return v;
}

}  // namespace

const TV9TemplateDef& IpfixIpv4Template() {
    // The fixed-length fields take 46 bytes, and the two variable ones at least a length byte
    // each, so a record has 48 bytes or more. Element 1 occurs twice, told apart by the enterprise
    // number.
    static const TV9TemplateDef def{ipfixIpv4TemplateId,
                                    false,
                                    {},
                                    {{8, 4},
                                     {12, 4},
                                     {7, 2},
                                     {11, 2},
                                     {4, 1},
                                     {6, 1},
                                     {2, 4},
                                     {1, 8},
                                     {152, 8},
                                     {153, 8},
                                     {82, IpfixVariableLength},
                                     {1, 4, Enterprise},
                                     {2, IpfixVariableLength, Enterprise}}};
    return def;
}

const TV9TemplateDef& IpfixIpv6Template() {
    static const TV9TemplateDef def{ipfixIpv6TemplateId,
                                    false,
                                    {},
                                    {{27, 16},
                                     {28, 16},
                                     {7, 2},
                                     {11, 2},
                                     {4, 1},
                                     {1, 4},
                                     {2, 4},
                                     {22, 4},
                                     {21, 4},
                                     {96, IpfixVariableLength}}};
    return def;
}

const TV9TemplateDef& IpfixOptionsTemplate() {
    // AddData recognizes this template by its address, so callers must pass this object and not a
    // copy of it.
    static const TV9TemplateDef def{ipfixOptionsTemplateId, true, {{144, 4}}, {{160, 8}, {305, 4}}};
    return def;
}

// The order must match the rows AddData builds: scopes, then fields, with the milliseconds right
// after their time. Type 1 of enterprise 32473 is named E32473_1, and scope 144 becomes "Scope:
// exportingProcessId".
TTextRow TIpfixEncoder::HeaderNames(const TV9TemplateDef& def, bool milliseconds) {
    TTextRow names;
    const auto name = [](const TV9FieldDef& f, std::string prefix) {
        if (f.Enterprise != 0) {
            prefix.append(1, 'E').append(std::to_string(f.Enterprise));
            return prefix.append(1, '_').append(std::to_string(f.Type));
        }
        const TElement* e = Find(f);
        return prefix.append(e ? e->Name : "");
    };
    for (const auto& f : def.Scopes) names.push_back(name(f, "Scope: "));
    for (const auto& f : def.Fields) {
        names.push_back(name(f, ""));
        const TElement* e = Find(f);
        // These are the two forms for which AddValue fills FMilliseconds. A form added in one
        // place only would shift the row against its header.
        if (milliseconds && e && (e->Form == TForm::fMilliseconds || e->Form == TForm::fUptime))
            names.push_back(TExpectation::MillisecondsName(names.back()));
    }
    return names;
}

void TIpfixEncoder::Begin(TIpfixMessage& out, bool templates, TExpectation* expect) {
    out.Bytes.clear();
    out.Records = 0;
    // An exporter's clock does not go back between its messages.
    if (FExportTime == 0)
        FExportTime = static_cast<std::uint32_t>(FRnd.Between(1'500'000'000u, 1'900'000'000u));
    TBigEndianWriter w(out.Bytes);
    w.U16(10);
    w.U16(0);
    w.U32(FExportTime);
    w.U32(FSequence);
    w.U32(FDomain);
    if (!templates) return;
    for (const auto* def : {&IpfixIpv4Template(), &IpfixIpv6Template(), &IpfixOptionsTemplate()})
        AddTemplateSet(out, *def);
    AddData(out, IpfixOptionsTemplate(), 1, SIZE_MAX, expect);
}

void TIpfixEncoder::AddTemplateSet(TIpfixMessage& out, const TV9TemplateDef& def) {
    const std::size_t start = out.Bytes.size();
    TBigEndianWriter w(out.Bytes);
    // Set ID 2 holds templates and 3 options templates. The IPv4 set has 4 bytes of set header, 4
    // of template header, 13 entries of 4 bytes and two enterprise numbers of 4 bytes, 68 in all.
    w.U16(def.Options ? 3 : 2);
    w.U16(0);
    w.U16(def.Id);
    // The total includes the scopes, whose own count follows in an options template: 3 and then 1
    // for IpfixOptionsTemplate.
    w.U16(static_cast<std::uint16_t>(def.Scopes.size() + def.Fields.size()));
    if (def.Options) w.U16(static_cast<std::uint16_t>(def.Scopes.size()));
    for (const auto* part : {&def.Scopes, &def.Fields}) {
        for (const auto& f : *part) {
            // The top bit announces a 4-byte enterprise number after the length, so enterprise
            // type 1 goes out as 0x8001.
            w.U16(static_cast<std::uint16_t>(f.Type | (f.Enterprise != 0 ? 0x8000 : 0)));
            w.U16(f.Length);
            if (f.Enterprise != 0) w.U32(f.Enterprise);
        }
    }
    w.PatchU16(start + 2, static_cast<std::uint16_t>(out.Bytes.size() - start));
}

std::string TIpfixEncoder::AddValue(std::vector<std::uint8_t>& out, const TV9FieldDef& f) {
    // FMilliseconds is a second result beside the returned text. The next call wipes it, so
    // AddData reads it straight away.
    FMilliseconds.clear();
    TBigEndianWriter w(out);
    const TElement* e = Find(f);
    const TForm form = e ? e->Form : TForm::fHex;
    if (f.Length == IpfixVariableLength) {
        std::string value;
        if (form == TForm::fText) {
            value = std::string(Names[FRnd.Below(std::size(Names))]);
            if (FRnd.OneIn(16)) value = std::string(FRnd.Between(255, 400), 'n');
        } else {
            value.resize(FRnd.OneIn(16) ? FRnd.Between(255, 300) : FRnd.Below(12));
            for (char& c : value) c = static_cast<char>(FRnd.U8());
        }
        // Up to 254 bytes the length takes one byte. 255 marks the long form, so a value of
        // exactly 255 bytes starts with 255, 0, 255.
        if (value.size() < 255) {
            w.U8(static_cast<std::uint8_t>(value.size()));
        } else {
            w.U8(255);
            w.U16(static_cast<std::uint16_t>(value.size()));
        }
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(value.data());
        w.Bytes({bytes, value.size()});
        return form == TForm::fText ? value : HexText({bytes, value.size()});
    }
    const std::size_t at = out.size();
    out.resize(at + f.Length);
    std::uint8_t* p = out.data() + at;
    FRnd.Fill({p, f.Length});
    const std::uint64_t number = ReadUnsigned(p, f.Length);
    switch (form) {
        case TForm::fDecimal:
            return DecimalText(number);
        case TForm::fIpv4:
            return Ipv4Text(std::span<const std::uint8_t, 4>(p, 4));
        case TForm::fIpv6:
            return Ipv6Text(std::span<const std::uint8_t, 16>(p, 16));
        case TForm::fMilliseconds: {
            // A time in the hour before the export, in milliseconds since 1970; the system init
            // time up to a month before that.
            std::uint64_t ms = std::uint64_t{FExportTime} * 1000 - FRnd.Below(3'600'000'000ULL);
            if (f.Type == 160) {
                // Goes back by 0 to 29 whole days. The result is kept because the uptimes of later
                // records count from it.
                ms -= 86'400'000ULL * FRnd.Below(30);
                FSystemInitMs = ms;
            }
            // Removes the random bytes so that the computed time takes their place. Eight bytes
            // are written whatever f.Length says, so elements of this form must be declared with
            // length 8.
            out.resize(at);
            w.Unsigned(ms, 8);
            FMilliseconds = std::to_string(ms % 1000);
            return TimestampText(static_cast<std::uint32_t>(ms / 1000));
        }
        case TForm::fUptime: {
            const auto uptime = static_cast<std::uint32_t>(number);
            // 0 beside a time not yet known, as a table stores it.
            FMilliseconds = FInitSent ? std::to_string((FSystemInitMs + uptime) % 1000) : "0";
            // The text is empty but FMilliseconds is "0", so AddData still adds the extra cell and
            // the row stays as long as its header.
            if (!FInitSent) return "";
            return TimestampText(static_cast<std::uint32_t>((FSystemInitMs + uptime) / 1000));
        }
        default:
            return HexText({p, f.Length});
    }
}

int TIpfixEncoder::AddData(TIpfixMessage& out, const TV9TemplateDef& def, int records,
                           std::size_t payload, TExpectation* expect) {
    const std::size_t start = out.Bytes.size();
    TBigEndianWriter w(out.Bytes);
    w.U16(def.Id);
    w.U16(0);
    const bool ms = expect && expect->Milliseconds();
    const TTextRow header = expect ? HeaderNames(def, ms) : TTextRow{};
    int added = 0;
    // Each record is built aside first, because variable-length fields leave its size unknown
    // until it is drawn.
    std::vector<std::uint8_t> record;
    while (added < records) {
        record.clear();
        TTextRow row;
        // Drawing an options record overwrites FSystemInitMs, so the old value is kept in case the
        // record is dropped.
        const std::uint64_t initBefore = FSystemInitMs;
        for (const auto* part : {&def.Scopes, &def.Fields})
            for (const auto& f : *part) {
                row.push_back(AddValue(record, f));
                if (ms && !FMilliseconds.empty()) row.push_back(FMilliseconds);
            }
        // The size compared is that of the whole message, with its header and earlier sets. The
        // first record goes in even if it passes the limit, and the random numbers spent on a
        // dropped record are not given back.
        if (added > 0 && out.Bytes.size() + record.size() > payload) {
            FSystemInitMs = initBefore;  // the record is not sent
            break;
        }
        w.Bytes(record);
        ++added;
        if (expect) expect->Add(10, def.Id, header, std::move(row));
    }
    // From here on AddValue can give uptimes a date.
    if (&def == &IpfixOptionsTemplate()) FInitSent = true;
    w.PatchU16(start + 2, static_cast<std::uint16_t>(out.Bytes.size() - start));
    out.Records += added;
    return added;
}

// Has to follow the last AddData, as the length covers the whole message, header included.
void TIpfixEncoder::Finish(TIpfixMessage& out) {
    TBigEndianWriter(out.Bytes).PatchU16(2, static_cast<std::uint16_t>(out.Bytes.size()));
    ++FSequence;
}

}  // namespace tallowmere::loadgen
