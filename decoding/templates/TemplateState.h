// The templates of every source as kept across a restart: the bytes of a compact, versioned and
// checksummed file (docs/template-state.md), and their reading back. A record is kept as it came
// on the wire and is parsed again by the template parser when read, so a template read back is
// exactly the one that was received.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tallowmere {

struct TStoredTemplate {
    enum TKind : std::uint8_t {
        skTemplate = 0,
        skOptionsTemplate = 1,
        skSystemInitTime = 2,  // IPFIX: Record holds the 8-byte milliseconds since 1970
        // IPFIX: Record holds the 4-byte export time (Unix seconds, the exporter's clock) of a
        // recent message of the domain, to tell a restarted exporter by its clock going back.
        skExportTime = 3,
    };
    std::string Source;        // the source's key: its address and port
    std::uint8_t Version = 9;  // 9 or 10 (IPFIX)
    TKind Kind = skTemplate;
    std::uint32_t Domain = 0;          // V9 source ID, IPFIX observation domain
    std::int64_t Received = 0;         // when last received, Unix seconds
    std::vector<std::uint8_t> Record;  // the template record as received

    // The template ID of the record (0 for a system init time or an export time).
    std::uint16_t TemplateId() const;
    bool IsTemplate() const { return Kind == skTemplate || Kind == skOptionsTemplate; }
};

struct TTemplateStateRead {
    bool Ok = false;
    std::string Problem;        // why the bytes are refused, when not Ok
    bool OtherVersion = false;  // a file of another format version (not Ok)
    std::int64_t Written = 0;   // when the file was written, Unix seconds
    std::vector<TStoredTemplate> Templates;
};

inline constexpr std::uint16_t TemplateStateVersion = 1;

// The file's bytes for these templates, written at `written` (Unix seconds). Sources of more
// than 255 bytes and records of more than 65,535 are left out (no source or record is so long).
std::string EncodeTemplateState(const std::vector<TStoredTemplate>& templates,
                                std::int64_t written);
// Reads the file's bytes. Not Ok, with the reason, for anything but a whole, unchanged file of
// this format version whose every record parses as the template it claims to be.
TTemplateStateRead DecodeTemplateState(std::span<const std::uint8_t> bytes);

// CRC-32 (IEEE 802.3, as zlib computes it).
std::uint32_t Crc32(std::span<const std::uint8_t> bytes);

}  // namespace tallowmere
