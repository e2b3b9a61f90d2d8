/*
 * Turns a list of stored templates into one big-endian byte string and reads such bytes back. The
 * writer lays down a 20-byte header, one variable-length entry per template and a CRC-32 over all
 * that precedes it. The reader checks size, magic, version, flags, checksum and count in that
 * order, then walks the entries and runs each template record through the NetFlow V9 or IPFIX
 * parser again. The first failed check ends the read with a problem text and no templates, so a
 * result is either whole or refused. Nothing is kept between calls but the CRC table.
 */
#include "decoding/templates/TemplateState.h"

#include <array>

#include "decoding/TBigEndianReader.h"
#include "decoding/templates/TNetFlowV9Template.h"

namespace tallowmere {

namespace {

constexpr std::array<std::uint8_t, 4> Magic{'T', 'M', 'T', 'S'};
constexpr std::size_t HeaderSize = 20;  // magic, version, flags, written, count
constexpr std::size_t ChecksumSize = 4;
// Source length, source (at least 1), version, kind, domain, received, record length.
constexpr std::size_t SmallestEntry = 1 + 1 + 1 + 1 + 4 + 8 + 2;
constexpr std::size_t MaxSource = 255;
constexpr std::size_t MaxRecord = 65535;
constexpr std::size_t InitTimeSize = 8;
constexpr std::size_t ExportTimeSize = 4;
constexpr std::uint16_t FirstDataId = 256;

// Appends the low `bytes` bytes of value, highest first, the order TBigEndianReader reads:
// Put(out, 258, 2) appends 1 and then 2. Higher bits are dropped silently, so lengths must be
// range-checked before they come here.
void Put(std::string& out, std::uint64_t value, int bytes) {
    for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8)
        out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

std::span<const std::uint8_t> AsBytes(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Why the record of t is not a template of the kind it claims, or empty when it is.
std::string RecordProblem(const TStoredTemplate& t) {
    const TBigEndianReader record(t.Record, t.Record.size());
    if (t.Kind == TStoredTemplate::skSystemInitTime)
        return t.Version == 10 && t.Record.size() == InitTimeSize
                   ? std::string()
                   : "a system init time that is not 8 bytes of IPFIX";
    if (t.Kind == TStoredTemplate::skExportTime)
        return t.Version == 10 && t.Record.size() == ExportTimeSize
                   ? std::string()
                   : "an export time that is not 4 bytes of IPFIX";
    const bool opt = t.Kind == TStoredTemplate::skOptionsTemplate;
    std::size_t length = 0;
    if (t.Version == 9) {
        const auto tpl = TNetFlowV9Template::Create(record, opt);
        if (tpl) length = tpl->TemplateLength();
    } else {
        const TIpfixTemplateRecord parsed = TNetFlowV9Template::CreateIpfix(record, opt);
        if (parsed.Kind == TIpfixTemplateRecord::irTemplate) length = parsed.Length;
    }
    // length is still 0 when the parser refused the record. Comparing it with the full size also
    // refuses a good template that is followed by extra bytes.
    if (length == 0 || length != t.Record.size()) return "a record that is no whole template";
    if (t.TemplateId() < FirstDataId) return "a template ID below 256";
    return {};
}

TTemplateStateRead Refuse(std::string problem) {
    TTemplateStateRead read;
    read.Problem = std::move(problem);
    return read;
}

}  // namespace

std::uint16_t TStoredTemplate::TemplateId() const {
    // A record that holds a time has no ID, and one under two bytes has none to read; 0 stands for
    // both. Bytes 1 and 4 give 260.
    if (!IsTemplate() || Record.size() < 2) return 0;
    return static_cast<std::uint16_t>((Record[0] << 8) | Record[1]);
}

std::uint32_t Crc32(std::span<const std::uint8_t> bytes) {
    // Built on the first call only. Entry n is the remainder of the single byte n, which lets the
    // loop below take a whole byte per step instead of a bit.
    static const std::array<std::uint32_t, 256> Table = [] {
        std::array<std::uint32_t, 256> table{};
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xEDB88320U ^ (c >> 1) : c >> 1;
            table[n] = c;
        }
        return table;
    }();
    std::uint32_t crc = 0xFFFFFFFFU;
    for (const std::uint8_t b : bytes) crc = Table[(crc ^ b) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFU;
}

// Records are written unchecked, while the reader refuses the whole file for one bad entry. So
// each record must be a complete template or time of its kind, and `written` must not be earlier
// than any Received.
std::string EncodeTemplateState(const std::vector<TStoredTemplate>& templates,
                                std::int64_t written) {
    std::string out(Magic.begin(), Magic.end());
    Put(out, TemplateStateVersion, 2);
    Put(out, 0, 2);
    Put(out, static_cast<std::uint64_t>(written), 8);
    // The count is known only once unfit entries have been skipped, so zeros hold its place until
    // the loop is done.
    const std::size_t countAt = out.size();
    Put(out, 0, 4);
    std::uint32_t count = 0;
    for (const TStoredTemplate& t : templates) {
        if (t.Source.empty() || t.Source.size() > MaxSource || t.Record.size() > MaxRecord)
            continue;
        Put(out, t.Source.size(), 1);
        out += t.Source;
        Put(out, t.Version, 1);
        Put(out, t.Kind, 1);
        Put(out, t.Domain, 4);
        Put(out, static_cast<std::uint64_t>(t.Received), 8);
        Put(out, t.Record.size(), 2);
        out.append(t.Record.begin(), t.Record.end());
        ++count;
    }
    std::string counted;
    Put(counted, count, 4);
    out.replace(countAt, 4, counted);
    // Comes last because the checksum also covers the header with its final count.
    Put(out, Crc32(AsBytes(out)), 4);
    return out;
}

TTemplateStateRead DecodeTemplateState(std::span<const std::uint8_t> bytes) {
    const TBigEndianReader file(bytes, bytes.size());
    if (!file.Holds(0, HeaderSize + ChecksumSize))
        return Refuse("it is too short for a template state file (" + std::to_string(bytes.size()) +
                      " bytes)");
    for (std::size_t k = 0; k < Magic.size(); ++k)
        if (file.U8(k) != Magic[k]) return Refuse("it is not a template state file");
    // Version and flags are tested before the checksum, so that a file of another format is
    // reported as OtherVersion and not as damaged.
    const std::uint16_t version = file.U16(4);
    if (version != TemplateStateVersion) {
        TTemplateStateRead read =
            Refuse("it is of format version " + std::to_string(version) + ", this program reads " +
                   std::to_string(TemplateStateVersion));
        read.OtherVersion = true;
        return read;
    }
    if (file.U16(6) != 0) {
        // Flags announce what a later version added: this program cannot read it rightly.
        TTemplateStateRead read = Refuse("it has flags (" + std::to_string(file.U16(6)) +
                                         ") that this program does not know");
        read.OtherVersion = true;
        return read;
    }
    const std::size_t end = bytes.size() - ChecksumSize;
    if (Crc32(bytes.first(end)) != file.U32(end))
        return Refuse("its checksum does not match (damaged or cut short)");
    TTemplateStateRead read;
    read.Written = static_cast<std::int64_t>(file.UInt(8, 8));
    const std::uint32_t count = file.U32(16);
    // Keeps the reserve below in proportion to the file. With 60 bytes, end is 56 and (56 - 20) /
    // 18 allows 2 entries, so a count of 3 is refused.
    if (count > (end - HeaderSize) / SmallestEntry)
        return Refuse("it announces " + std::to_string(count) + " templates, more than it holds");
    // Entries are read within the bytes before the checksum.
    const TBigEndianReader body(bytes.first(end), end);
    read.Templates.reserve(count);
    std::size_t at = HeaderSize;
    for (std::uint32_t n = 0; n < count; ++n) {
        const std::string which = "template " + std::to_string(n + 1);
        const std::size_t sourceLength = body.U8(at);
        // After its length byte an entry needs the source and 16 fixed bytes, which is
        // SmallestEntry less that length byte and the one source byte counted in it.
        if (sourceLength == 0 || !body.Holds(at + 1, sourceLength + SmallestEntry - 2))
            return Refuse(which + " is cut short");
        TStoredTemplate t;
        const auto source = body.Part(at + 1, sourceLength).Bytes();
        t.Source.assign(source.begin(), source.end());
        at += 1 + sourceLength;
        t.Version = body.U8(at);
        const std::uint8_t kind = body.U8(at + 1);
        t.Domain = body.U32(at + 2);
        t.Received = static_cast<std::int64_t>(body.UInt(at + 6, 8));
        const std::size_t recordLength = body.U16(at + 14);
        at += 16;
        if (t.Version != 9 && t.Version != 10)
            return Refuse(which + " is of NetFlow version " + std::to_string(t.Version));
        // Tested before the cast, so that Kind takes declared values only. A kind added after
        // skExportTime needs this bound moved.
        if (kind > TStoredTemplate::skExportTime)
            return Refuse(which + " is of unknown kind " + std::to_string(kind));
        t.Kind = static_cast<TStoredTemplate::TKind>(kind);
        if (!body.Holds(at, recordLength)) return Refuse(which + " is cut short");
        const auto record = body.Part(at, recordLength).Bytes();
        t.Record.assign(record.begin(), record.end());
        at += recordLength;
        if (t.Received > read.Written)
            return Refuse(which + " was received after the file was written");
        if (const std::string problem = RecordProblem(t); !problem.empty())
            return Refuse(which + " holds " + problem);
        read.Templates.push_back(std::move(t));
    }
    if (at != end) return Refuse("it holds bytes after its last template");
    read.Ok = true;
    return read;
}

}  // namespace tallowmere
