#include "tools/loadgen/TV9Encoder.h"

#include <cstring>
#include <string_view>

#include "tools/loadgen/TBigEndianWriter.h"
#include "tools/loadgen/V9Vocabulary.h"
#include "tools/loadgen/ValueText.h"

namespace tallowmere::loadgen {

namespace {

// Reads size bytes as a big-endian number: 01 02 gives 1 * 256 + 2 = 258. Callers pass at most 8
// bytes, since further ones would push the leading ones out of the result.
std::uint64_t ReadUnsigned(const std::uint8_t* p, std::size_t size) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < size; ++i) v = (v << 8) | p[i];
    return v;
}

// Interface names as exporters send them, with the characters a CSV file must quote.
constexpr std::string_view InterfaceNames[] = {"eth0",       "ge-0/0/1",        "Gi1/0/24",
                                               "wan,uplink", "say \"hi\"",      "two\nlines",
                                               "",           "abcdefghijklmnop"};

template <std::size_t N>
std::uint8_t Pick(TRandom& rnd, const std::uint8_t (&values)[N]) {
    return values[rnd.Below(N)];
}

}  // namespace

void TV9Encoder::Begin(TV9Datagram& out) {
    out.Bytes.clear();
    out.Records = 0;
    FHeaderCount = 0;
    FClock = TExporterClock::Draw(FRnd, FClockNow);
    if (FUptime) FClock.SysUptimeMs = *FUptime;
    TBigEndianWriter w(out.Bytes);
    w.U16(9);
    w.U16(0);
    w.U32(FClock.SysUptimeMs);
    w.U32(FClock.UnixSecs);
    w.U32(FSequence.Take(TSequenceSource::V9Slot, 1));
    w.U32(FSourceId);
}

// The two kinds state their size differently: a plain template gives the number of fields, an
// options template the byte lengths of its scope and field lists at 4 bytes an entry. One scope
// and four fields are thus written as 4 and 16.
void TV9Encoder::WriteDefinition(std::vector<std::uint8_t>& out, const TV9TemplateDef& def) {
    TBigEndianWriter w(out);
    w.U16(def.Id);
    if (def.Options) {
        w.U16(static_cast<std::uint16_t>(4 * def.Scopes.size()));
        w.U16(static_cast<std::uint16_t>(4 * def.Fields.size()));
        for (const auto& f : def.Scopes) {
            w.U16(f.Type);
            w.U16(f.Length);
        }
    } else {
        w.U16(static_cast<std::uint16_t>(def.Fields.size()));
    }
    for (const auto& f : def.Fields) {
        w.U16(f.Type);
        w.U16(f.Length);
    }
}

// Flowset id 0 announces templates and 1 options templates, so defs must all be of the kind that
// options names. Each definition counts as one record in the datagram header.
void TV9Encoder::AddTemplateFlowset(TV9Datagram& out,
                                    const std::vector<const TV9TemplateDef*>& defs, bool options) {
    const std::size_t start = out.Bytes.size();
    TBigEndianWriter w(out.Bytes);
    w.U16(options ? 1 : 0);
    w.U16(0);
    for (const auto* def : defs) {
        WriteDefinition(out.Bytes, *def);
        ++FHeaderCount;
    }
    while ((out.Bytes.size() - start) % 4 != 0) w.U8(0);
    // The length is known only now and includes the flowset header and padding. An options
    // definition of 26 bytes makes 4 + 26 = 30, padded to 32.
    w.PatchU16(start + 2, static_cast<std::uint16_t>(out.Bytes.size() - start));
}

// Fills the field with random bytes first, then overwrites them where the type needs a plausible
// value. Types without a case of their own, and types not in the vocabulary, keep the random
// bytes.
void TV9Encoder::FillField(const TV9FieldDef& f, std::uint8_t* p) {
    const TV9TypeInfo* info = FindV9Type(f.Type);
    const TV9Text text = info ? info->Text : TV9Text::vtHex;
    FRnd.Fill({p, f.Length});
    std::uint32_t enumValue = 0;
    switch (text) {
        case TV9Text::vtText: {
            // After the name's end the bytes are noise that the collector must not show.
            const auto name = InterfaceNames[FRnd.Below(std::size(InterfaceNames))];
            const std::size_t n = std::min<std::size_t>(name.size(), f.Length);
            std::memcpy(p, name.data(), n);
            // A name that fills the field gets no terminator: the 16-letter name in a 16-byte
            // field ends where the field does, and FieldText stops there as well.
            if (n < f.Length) p[n] = 0;
            return;
        }
        case TV9Text::vtTime: {
            const std::uint32_t up = FClock.RecordUptime(FRnd);
            // Stores the uptime high byte first, in at most the first four bytes of the field.
            for (std::size_t i = 0; i < 4 && i < f.Length; ++i) {
                p[i] = static_cast<std::uint8_t>(up >> (24 - 8 * i));
            }
            return;
        }
        case TV9Text::vtEnum: {
            static const std::uint8_t IpVersions[] = {4, 6, 4, 6, 0, 5};
            static const std::uint8_t Directions[] = {0, 1, 0, 1, 2};
            static const std::uint8_t Algorithms[] = {1, 2, 0, 3};
            // The lists mix values that V9EnumText can name with some that it cannot, such as
            // version 5, so that empty texts are exercised too. Other enum types keep their random
            // bytes.
            if (f.Type == 60)
                enumValue = Pick(FRnd, IpVersions);
            else if (f.Type == 61)
                enumValue = Pick(FRnd, Directions);
            else if (f.Type == 35)
                enumValue = Pick(FRnd, Algorithms);
            else
                return;
            // The value is one byte, so big-endian order puts it last with zeros before it.
            std::memset(p, 0, f.Length);
            if (f.Length > 0) p[f.Length - 1] = static_cast<std::uint8_t>(enumValue);
            return;
        }
        default:
            return;
    }
}

std::string TV9Encoder::FieldText(std::uint16_t type, const std::uint8_t* p, std::size_t length,
                                  std::uint32_t baseTime) {
    const TV9TypeInfo* info = FindV9Type(type);
    const TV9Text text = info ? info->Text : TV9Text::vtHex;
    switch (text) {
        case TV9Text::vtText: {
            std::size_t n = 0;
            while (n < length && p[n] != 0) ++n;
            return std::string(reinterpret_cast<const char*>(p), n);
        }
        case TV9Text::vtDecimal:
            // Of a number longer than 8 bytes only the low 8 count, which in big-endian order are
            // the last ones.
            return DecimalText(length > 8 ? ReadUnsigned(p + length - 8, 8)
                                          : ReadUnsigned(p, length));
        case TV9Text::vtHex:
            return HexText({p, length});
        case TV9Text::vtIpv4:
            return Ipv4Text(std::span<const std::uint8_t, 4>(p, 4));
        case TV9Text::vtIpv6:
            return Ipv6Text(std::span<const std::uint8_t, 16>(p, 16));
        case TV9Text::vtMac:
            return MacText(std::span<const std::uint8_t, 6>(p, 6));
        case TV9Text::vtTime:
            // The uptime is in milliseconds and baseTime is the second at which the exporter's
            // uptime was zero, so their sum in seconds is the wall-clock time. The fraction is
            // dropped.
            return TimestampText(baseTime + static_cast<std::uint32_t>(ReadUnsigned(p, 4) / 1000));
        case TV9Text::vtEnum: {
            const auto v = length > 4 ? ReadUnsigned(p + length - 4, 4) : ReadUnsigned(p, length);
            return V9EnumText(type, static_cast<std::uint32_t>(v));
        }
    }
    return "";
}

std::string TV9Encoder::ScopeText(const std::uint8_t* p, std::size_t length) {
    return DecimalText(length > 8 ? ReadUnsigned(p + length - 8, 8) : ReadUnsigned(p, length));
}

// Always reserves the full padding, so the answer can be one below the true maximum: 13-byte
// records in a room of 96 give (96 - 7) / 13 = 6, though seven with one pad byte would take
// exactly 96. An empty record gives 0 instead of a division by zero.
int TV9Encoder::RecordsThatFit(const TV9TemplateDef& def, std::size_t room) {
    const std::size_t size = def.RecordSize();
    if (size == 0 || room < 4 + size) return 0;
    return static_cast<int>((room - 4 - 3) / size);  // flowset header and at most 3 pad bytes
}

void TV9Encoder::AddData(TV9Datagram& out, const TV9TemplateDef& def, int records) {
    const std::size_t start = out.Bytes.size();
    const std::size_t size = def.RecordSize();
    TBigEndianWriter w(out.Bytes);
    w.U16(def.Id);
    w.U16(0);
    // Makes room for all records at once, so that the vector does not move while p points into it.
    out.Bytes.resize(start + 4 + size * records);
    for (int r = 0; r < records; ++r) {
        std::uint8_t* p = out.Bytes.data() + start + 4 + size * r;
        for (const auto& f : def.Scopes) {
            FRnd.Fill({p, f.Length});
            p += f.Length;
        }
        for (const auto& f : def.Fields) {
            FillField(f, p);
            p += f.Length;
        }
    }
    while ((out.Bytes.size() - start) % 4 != 0) w.U8(0);
    w.PatchU16(start + 2, static_cast<std::uint16_t>(out.Bytes.size() - start));
    out.Records += records;
    FHeaderCount += records;
}

// Must come last, as the count covers the whole datagram: template definitions and data records
// together, so two templates and ten records give 12.
void TV9Encoder::Finish(TV9Datagram& out) {
    TBigEndianWriter(out.Bytes).PatchU16(2, static_cast<std::uint16_t>(FHeaderCount));
}

}  // namespace tallowmere::loadgen
